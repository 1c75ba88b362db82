#include "commands/text_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/command_error.h"
#include "waveforms/wave_text.h"

namespace qvx::cmd {
namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::size_t count_lines(std::string_view text) {
    std::size_t lines = 0;
    for_each_line(text, [&](std::string_view) { ++lines; });
    return lines;
}

std::string read_text_file(const std::string& path, std::size_t max_bytes) {
    // Only a regular file: a folder cannot be read, and a device or a pipe could block the poll
    // for good (the open does not wait for a FIFO's writer).
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw_open_error(path);
    }
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    if (size > max_bytes) throw_range_error();
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    // A file cut meanwhile ends early; one that grew meanwhile is read as far as its size was.
    while (done < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw_open_error(path);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}

}  // namespace qvx::cmd
