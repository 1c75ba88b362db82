// Input files named by the user (waveform files, segment lists, table entries): what a path is,
// and opening it for reading. Only a regular file (or a symlink to one) is read. A folder cannot be
// read, and a device or a FIFO could hold the reader for good; the open itself never waits for a
// FIFO's writer.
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
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// What a path names: a regular file to read (a symlink to one counts as one), nothing to read
// (missing, or a folder), or something that cannot be read as a file (a device, a FIFO, a socket; a
// path the program may not look at).
enum class InputFile {
    Regular,     // read it
    Missing,     // no such file, or a folder of that name: a command or table entry is skipped
    NotOpenable  // "Unable to open file"
};
InputFile input_file(const std::string& path);

// True unless input_file says Missing: a file that is named and not there (or a folder) is
// skipped, anything else is read and any failure reported.
bool file_exists(const std::string& path);

// The file at `path` opened for reading when it is a regular file, with its size in `size`; an
// invalid descriptor when it cannot be opened or is no regular file.
FileDescriptor open_regular_file(const std::string& path, std::uint64_t* size = nullptr);

// A named input file opened in one step: what it is (as input_file() tells) and, for a regular
// file, the descriptor it is read from and its size. The name is never looked up a second time,
// so what is read is what was judged.
struct OpenedInput {
    InputFile kind = InputFile::Missing;
    FileDescriptor file{-1};  // valid exactly for Regular
    std::uint64_t size = 0;
};

// Opens `path` for reading as input_file() judges it (the open never waits for a FIFO's writer).
OpenedInput open_input(const std::string& path);
// Judges an open descriptor (taken over): a folder is Missing, a regular file Regular, anything
// else NotOpenable.
OpenedInput classify_opened(FileDescriptor file);

}  // namespace qvx::waves
