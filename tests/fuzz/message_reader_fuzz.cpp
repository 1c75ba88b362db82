// libFuzzer target: the instrument server's message and block reader on any bytes.
//
// The first byte chooses where the rest is cut into pieces; the reader is fed the stream whole and
// in those pieces and must hand on the same messages and errors either way. Small limits let the
// fuzzer reach the oversize block and the overlong line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/message_reader.h"

namespace {

using qvx::cmd::MessageLimits;
using qvx::cmd::MessageReader;
using qvx::cmd::ReadEvent;

std::string describe(const ReadEvent& event) {
    std::string text =
        std::to_string(static_cast<int>(event.error)) + (event.close ? "!" : "") + "|" + event.text;
    if (event.has_block) {
        text += "|";
        text.append(reinterpret_cast<const char*>(event.block.words.get()), event.block.bytes);
    }
    return text;
}

// into_block: the bytes of a block go straight into its memory, as the server reads them.
std::vector<std::string> read(std::string_view input, std::size_t piece, bool into_block = false) {
    MessageReader reader(MessageLimits{64, 32});
    std::vector<std::string> events;
    for (std::size_t i = 0, n = 0; i < input.size(); i += n) {
        n = std::min(piece, input.size() - i);
        if (const std::span<char> space = reader.block_space(); into_block && !space.empty()) {
            n = std::min(n, space.size());
            std::copy_n(input.data() + i, n, space.data());
            reader.block_received(n);
            continue;
        }
        reader.feed({input.data() + i, n}, [&](ReadEvent&& event) {
            if (event.error == qvx::cmd::ErrorCode::None && event.text.size() > 64) std::abort();
            if (event.has_block && event.block.bytes > 32) std::abort();
            events.push_back(describe(event));
        });
        if (reader.closed() && !events.empty() && events.back().find('!') == std::string::npos)
            std::abort();  // closed only together with an error that says so
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto whole = read(input, input.size() + 1);
    if (read(input, piece) != whole) std::abort();
    if (read(input, piece, true) != whole) std::abort();
    return 0;
}
