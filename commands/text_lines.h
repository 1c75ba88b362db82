// Lines of a command file or a segment list: they end with LF, CR LF or CR, and the last line
// needs no line end (an empty text has no line; a text ending in a line end has no empty line
// after it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace qvx::waves {
class FileDescriptor;
}

namespace qvx::cmd {

// Calls visit(line) for each line, in order, until it returns false.
template <class Visit>
void for_each_line_until(std::string_view text, Visit&& visit) {
    std::size_t i = 0;
    const std::size_t end = text.size();
    while (i < end) {
        std::size_t stop = i;
        while (stop < end && text[stop] != '\n' && text[stop] != '\r') ++stop;
        if (!visit(text.substr(i, stop - i))) return;
        if (stop == end) return;
        i = stop + (text[stop] == '\r' && stop + 1 < end && text[stop + 1] == '\n' ? 2 : 1);
    }
}

template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    for_each_line_until(text, [&](std::string_view line) {
        visit(line);
        return true;
    });
}

std::size_t count_lines(std::string_view text);

// The whole file; throws CommandError "Unable to open file "<path>"" when it is no regular file
// (or a symlink to one) or cannot be read, and the range error when it holds more than max_bytes.
std::string read_text_file(const std::string& path,
                           std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// The same for a regular file opened already, of `size` bytes; `name` is quoted in the errors.
std::string read_opened_text(const waves::FileDescriptor& file, std::uint64_t size,
                             const std::string& name,
                             std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace qvx::cmd
