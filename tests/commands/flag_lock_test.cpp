// The command-mode flag file as a lock, between two processes: a live holder keeps a second one
// out, a file its holder left behind (ended without removing it) is taken over, and a program
// removes only the flag file it holds.
#include "commands/flag_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "command_world.h"

namespace {

using qvx::cmd::FlagLock;
using qvx::test::TempDirectory;
namespace fs = std::filesystem;

constexpr const char* kFlag = "Qvx_CMD_Running.txt";

// A child process that takes the flag file, reports its outcome through a pipe, then waits for a
// byte from the parent and ends: releasing the flag as a program ending normally does, or not at
// all (as a crash leaves it).
class Holder {
  public:
    explicit Holder(bool release_at_end) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            FlagLock lock(kFlag);
            const char outcome = static_cast<char>(lock.outcome());
            if (::write(up[1], &outcome, 1) != 1) ::_exit(2);
            char go = 0;
            if (::read(down[0], &go, 1) != 1) ::_exit(2);
            if (release_at_end) lock.release();
            ::_exit(0);  // no destructor runs: without release the file stays
        }
        ::close(up[1]);
        ::close(down[0]);
        to_child_ = down[1];
        char outcome = 0;
        if (::read(up[0], &outcome, 1) == 1) outcome_ = static_cast<FlagLock::Outcome>(outcome);
        ::close(up[0]);
    }
    ~Holder() { end(); }

    FlagLock::Outcome outcome() const { return outcome_; }

    // Lets the child end and waits for it.
    void end() {
        if (pid_ <= 0) return;
        const char go = 1;
        [[maybe_unused]] const auto written = ::write(to_child_, &go, 1);
        ::close(to_child_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
    int to_child_ = -1;
    FlagLock::Outcome outcome_ = FlagLock::Outcome::None;
};

TEST(FlagLock, LiveHolderKeepsASecondProgramOut) {
    TempDirectory dir;
    Holder holder(true);
    ASSERT_EQ(holder.outcome(), FlagLock::Outcome::Created);
    {
        FlagLock second(kFlag);
        EXPECT_EQ(second.outcome(), FlagLock::Outcome::HeldByOther);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.release(), "");
    }
    EXPECT_TRUE(fs::exists(kFlag));  // the second program removed nothing
    holder.end();
    EXPECT_FALSE(fs::exists(kFlag));  // its holder removed it
    FlagLock third(kFlag);
    EXPECT_EQ(third.outcome(), FlagLock::Outcome::Created);
}

TEST(FlagLock, FileOfAProgramThatIsGoneIsTakenOver) {
    TempDirectory dir;
    Holder crashed(false);
    ASSERT_EQ(crashed.outcome(), FlagLock::Outcome::Created);
    crashed.end();
    ASSERT_TRUE(fs::exists(kFlag));  // left behind

    FlagLock next(kFlag);
    EXPECT_EQ(next.outcome(), FlagLock::Outcome::LeftOver);
    EXPECT_TRUE(next.held());
    Holder another(true);  // a third program now finds it held
    EXPECT_EQ(another.outcome(), FlagLock::Outcome::HeldByOther);
    another.end();
    EXPECT_TRUE(fs::exists(kFlag));
    EXPECT_EQ(next.release(), "");
    EXPECT_FALSE(fs::exists(kFlag));
}

// A flag file replaced under the holder (removed by hand, another program's file since) is not
// the holder's to remove.
TEST(FlagLock, OnlyTheFileHeldIsRemoved) {
    TempDirectory dir;
    FlagLock lock(kFlag);
    ASSERT_EQ(lock.outcome(), FlagLock::Outcome::Created);
    fs::remove(kFlag);
    Holder other(true);
    ASSERT_EQ(other.outcome(), FlagLock::Outcome::Created);
    EXPECT_EQ(lock.release(), "");
    EXPECT_TRUE(fs::exists(kFlag));  // still the other program's
    other.end();
    EXPECT_FALSE(fs::exists(kFlag));
}

TEST(FlagLock, WhatCannotBeAFlagFileFails) {
    TempDirectory dir;
    fs::create_directory(kFlag);
    FlagLock in_folder(kFlag);
    EXPECT_EQ(in_folder.outcome(), FlagLock::Outcome::Failed);
    EXPECT_FALSE(in_folder.error().empty());
    EXPECT_EQ(in_folder.release(), "");
    EXPECT_TRUE(fs::is_directory(kFlag));
}

}  // namespace
