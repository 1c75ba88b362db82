/*
 * Takes a flag file in steps, each of which can be lost to another process: create or open, check
 * the type, flock without waiting, then check that the path still names the locked file. Once
 * construction is done, fd_ is 0 or more exactly while the lock is held; a move passes it on, and
 * release(), which the destructor and move assignment use, gives it up.
 */
#include "commands/flag_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qvx::cmd {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Fixed at construction, so that release() looks at the same path after a change of working
// directory.
std::string absolute_path(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

}  // namespace

FlagLock::FlagLock(const std::string& path) : path_(absolute_path(path)) {
    // A few rounds at most: each one lost only to a program that removed or created the file
    // between two of our steps.
    for (int round = 0; round < 8; ++round) {
        bool created = true;
        // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the
        // lock.
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            // O_NONBLOCK keeps the open from waiting on a FIFO under this name, and O_NOFOLLOW
            // refuses a symlink.
            fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0 && errno == ENOENT) continue;  // its owner removed it meanwhile
        }
        if (fd < 0) {
            error_ = std::strerror(errno);
            outcome_ = Outcome::Failed;
            return;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            error_ = "not a regular file";
            outcome_ = Outcome::Failed;
            return;
        }
        // Creating the file does not win it: a program that opened it before this flock can lock
        // it first, and the creator then reports HeldByOther.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                outcome_ = Outcome::HeldByOther;
            } else {
                error_ = std::strerror(error);
                outcome_ = Outcome::Failed;
            }
            return;
        }
        // Its owner may have removed the file between our open and our lock: the lock on a file
        // no longer under that name holds nothing.
        struct stat named {};
        // Example: B opens the file, its owner A removes it and ends, B locks the removed file
        // while C creates and locks a new one. Without this check B and C would both run.
        if (::stat(path_.c_str(), &named) != 0 || !same_file(named, held)) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        outcome_ = created ? Outcome::Created : Outcome::LeftOver;
        return;
    }
    error_ = "the file kept changing";
    outcome_ = Outcome::Failed;
}

FlagLock::~FlagLock() {
    release();
}

// The source is left with -1, so its destructor removes nothing.
FlagLock::FlagLock(FlagLock&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      outcome_(other.outcome_),
      error_(std::move(other.error_)) {}

FlagLock& FlagLock::operator=(FlagLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        outcome_ = other.outcome_;
        error_ = std::move(other.error_);
    }
    return *this;
}

std::string FlagLock::release() {
    if (fd_ < 0) return {};
    std::string error;
    struct stat held {};
    struct stat named {};
    // Unlinked before the lock goes: the other way round, a second program could take the file
    // over and then lose its name. A path that is gone or names another file is no error.
    if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && same_file(held, named) &&
        ::unlink(path_.c_str()) != 0) {
        error = std::strerror(errno);
    }
    ::close(fd_);  // the lock goes with the last descriptor
    fd_ = -1;
    return error;
}

std::string another_instance_line(const std::string& program, const std::string& flag_path) {
    return program + ": another instance is running on this folder (\"" + flag_path +
           "\" is held by a live process)";
}

std::string refusal_line(const std::string& program, const FlagLock& flag,
                         const std::string& flag_name) {
    if (flag.outcome() == FlagLock::Outcome::HeldByOther)
        return another_instance_line(program, flag.path());
    return program + ": Unable to create file \"" + flag_name + "\": " + flag.error();
}

std::string left_over_line(const std::string& flag_name) {
    return flag_name + " left over by an instance that has ended: taken over, cards initialised";
}

}  // namespace qvx::cmd
