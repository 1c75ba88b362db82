// The running-flag file of the command mode ("Qvx_CMD_Running.txt") as a lock: the program that
// runs the command mode holds an exclusive flock on it for its whole life. A second program on
// the same folder finds the lock held and must not start; a flag file that no live process holds
// was left by a program that ended without removing it (a crash, SIGKILL) and is taken over.
// The lock goes with the process, whatever way it ends; the file is removed only by the program
// that holds it, and only while it is still the file that program locked.
#pragma once

#include <string>

namespace qvx::cmd {

// Exit status: the flag file is held by another program, or cannot be taken at all (a folder or a
// symlink in its place): either way a second program could be serving the folder.
inline constexpr int kAnotherInstanceStatus = 3;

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
    // The program must not serve the folder: held by another, or not taken at all.
    bool refused() const { return outcome_ == Outcome::HeldByOther || outcome_ == Outcome::Failed; }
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
// The one line a program prints before it ends with kAnotherInstanceStatus because of `flag`
// (refused()): the line above, or the file that could not be created and why.
std::string refusal_line(const std::string& program, const FlagLock& flag,
                         const std::string& flag_name);
// The log line of a flag file taken over from a program that is gone.
std::string left_over_line(const std::string& flag_name);

}  // namespace qvx::cmd
