// libFuzzer target: the command file's line splitting and argument notations on any bytes.
//
// Every line of the input is split; each token is read as an integer, a float and a flag at every
// position, and the tokens, written back in quotes, must split into the same tokens again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/arguments.h"
#include "commands/command_error.h"
#include "commands/line_tokens.h"
#include "commands/text_lines.h"

namespace {

std::string quoted(const std::string& token) {
    std::string out = "\"";
    for (const char c : token) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

template <class Read>
void try_read(Read&& read) {
    try {
        read();
    } catch (const qvx::cmd::CommandError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qvx::cmd::TokenList tokens;
    qvx::cmd::TokenList again;
    qvx::cmd::for_each_line(text, [&](std::string_view line) {
        tokens.split(line);
        std::string rewritten;
        for (std::size_t i = 0; i <= tokens.size(); ++i) {
            try_read([&] { qvx::cmd::int_argument(tokens, i); });
            try_read([&] { qvx::cmd::count_argument(tokens, i); });
            try_read([&] { qvx::cmd::float_argument(tokens, i); });
            try_read([&] { qvx::cmd::flag_argument(tokens, i); });
            if (i < tokens.size()) rewritten += quoted(tokens[i]) + " ";
        }
        again.split(rewritten);
        if (again.size() != tokens.size()) std::abort();
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (again[i] != tokens[i]) std::abort();
        }
    });
    return 0;
}
