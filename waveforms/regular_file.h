// Opening an input file for reading: only a regular file (or a symlink to one) is taken. A folder
// cannot be read, and a device or a FIFO could hold the reader for good; the open itself never
// waits for a FIFO's writer.
#pragma once

#include <cstdint>
#include <string>

namespace qvx::waves {

// An open descriptor, closed with the object.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// The file at `path` opened for reading when it is a regular file, with its size in `size`; an
// invalid descriptor when it cannot be opened or is no regular file.
FileDescriptor open_regular_file(const std::string& path, std::uint64_t* size = nullptr);

}  // namespace qvx::waves
