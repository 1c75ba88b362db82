#include "commands/text_lines.h"

#include <unistd.h>

#include <cerrno>

#include "commands/command_error.h"
#include "waveforms/regular_file.h"

namespace qvx::cmd {

std::size_t count_lines(std::string_view text) {
    std::size_t lines = 0;
    for_each_line(text, [&](std::string_view) { ++lines; });
    return lines;
}

std::string read_text_file(const std::string& path, std::size_t max_bytes) {
    // Only a regular file: a device or a pipe could block the poll for good.
    std::uint64_t size = 0;
    const waves::FileDescriptor file = waves::open_regular_file(path, &size);
    if (!file.valid()) throw_open_error(path);
    return read_opened_text(file, size, path, max_bytes);
}

std::string read_opened_text(const waves::FileDescriptor& file, std::uint64_t size,
                             const std::string& name, std::size_t max_bytes) {
    if (!file.valid()) throw_open_error(name);
    if (size > max_bytes) throw_range_error();
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    // A file cut meanwhile ends early; one that grew meanwhile is read as far as its size was.
    while (done < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw_open_error(name);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}

}  // namespace qvx::cmd
