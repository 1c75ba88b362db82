/*
 * Sorts paths into the InputFile kinds and hands regular files on as owned descriptors. input_file
 * and file_exists ask stat about the name, while open_input and open_regular_file open first and
 * then ask fstat about the descriptor they hold. A descriptor that fails the test is closed when
 * its FileDescriptor goes out of scope.
 */
#include "waveforms/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qvx::waves {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InputFile input_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a folder part of the path is itself no folder, as in "a.txt/b" where
        // a.txt is a file. A symlink whose target is gone gives ENOENT and so counts as Missing
        // too.
        return errno == ENOENT || errno == ENOTDIR ? InputFile::Missing : InputFile::NotOpenable;
    }
    if (S_ISDIR(info.st_mode)) return InputFile::Missing;
    return S_ISREG(info.st_mode) ? InputFile::Regular : InputFile::NotOpenable;
}

bool file_exists(const std::string& path) {
    return input_file(path) != InputFile::Missing;
}

FileDescriptor open_regular_file(const std::string& path, std::uint64_t* size) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileDescriptor(-1);
    }
    if (size) *size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    return file;
}

OpenedInput classify_opened(FileDescriptor file) {
    OpenedInput opened;
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        opened.kind = InputFile::NotOpenable;
    } else if (S_ISDIR(info.st_mode)) {
        opened.kind = InputFile::Missing;
    } else if (!S_ISREG(info.st_mode)) {
        opened.kind = InputFile::NotOpenable;
    } else {
        opened.kind = InputFile::Regular;
        opened.size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
        opened.file = std::move(file);
    }
    return opened;
}

OpenedInput open_input(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        OpenedInput opened;
        // Only a failed open is judged by errno. Opening a folder read-only succeeds, so a folder
        // gets past this branch and becomes Missing in classify_opened.
        opened.kind =
            errno == ENOENT || errno == ENOTDIR ? InputFile::Missing : InputFile::NotOpenable;
        return opened;
    }
    return classify_opened(std::move(file));
}

}  // namespace qvx::waves
