#include "commands/text_lines.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "commands/command_error.h"

namespace qvx::cmd {

std::size_t count_lines(std::string_view text) {
    std::size_t lines = 0;
    for_each_line(text, [&](std::string_view) { ++lines; });
    return lines;
}

std::string read_text_file(const std::string& path) {
    // Only a regular file: a folder cannot be read, and a pipe could block the poll for good.
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    const auto size = regular ? std::filesystem::file_size(path, error) : 0;
    std::ifstream in;
    if (regular && !error) in.open(path, std::ios::binary);
    std::string text;
    if (in.is_open()) {
        text.resize(static_cast<std::size_t>(size));
        in.read(text.data(), static_cast<std::streamsize>(size));
        text.resize(static_cast<std::size_t>(in.gcount()));  // a file cut meanwhile
    }
    if (!in.is_open() || in.bad()) throw_open_error(path);
    return text;
}

}  // namespace qvx::cmd
