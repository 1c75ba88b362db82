// The running-flag file of the command mode ("Qvx_CMD_Running.txt") as a lock: the program that
// runs the command mode holds an exclusive flock on it for its whole life. A second program on
// the same folder finds the lock held and must not start; a flag file that no live process holds
// was left by a program that ended without removing it (a crash, SIGKILL) and is taken over.
// The lock goes with the process, whatever way it ends; the file is removed only by the program
// that holds it, and only while it is still the file that program locked.
#pragma once

#include <string>

namespace qvx::cmd {

inline constexpr int kAnotherInstanceStatus = 3;  // exit status: the flag file is held

class FlagLock {
  public:
    enum class Outcome {
        None,         // nothing taken yet
        Created,      // no flag file was there: created and held
        LeftOver,     // a flag file no live process held: taken over and held
        HeldByOther,  // a live process holds it: not taken
        Failed,       // it could not be created or opened (error())
    };

    FlagLock() = default;
    // Takes the flag file at `path` (relative paths from the working directory of this call).
    explicit FlagLock(const std::string& path);
    ~FlagLock();
    FlagLock(FlagLock&& other) noexcept;
    FlagLock& operator=(FlagLock&& other) noexcept;
    FlagLock(const FlagLock&) = delete;
    FlagLock& operator=(const FlagLock&) = delete;

    Outcome outcome() const { return outcome_; }
    bool held() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // Removes the flag file when it is still the one held, then lets the lock go. Returns the
    // error text of a failed removal, or an empty text.
    std::string release();

  private:
    std::string path_;
    int fd_ = -1;
    Outcome outcome_ = Outcome::None;
    std::string error_;
};

// The one line a second program prints before it ends with kAnotherInstanceStatus.
std::string another_instance_line(const std::string& program, const std::string& flag_path);
// The log line of a flag file taken over from a program that is gone.
std::string left_over_line(const std::string& flag_name);

}  // namespace qvx::cmd
