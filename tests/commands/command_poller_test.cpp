// The poll of "qvx_cmd.txt": taken once, deleted, and never run twice when it cannot be deleted.
#include "commands/command_poller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "command_world.h"

namespace {

using namespace qvx::test;
using qvx::cmd::CommandPoller;

class Poller : public ::testing::Test {
  protected:
    TempDirectory dir;
    SimCards sim{kThreeCards};
    void SetUp() override { Quorvex_GetNumCards(); }
    std::size_t opened() {
        std::size_t n = 0;
        for (const auto& event : sim.device(0).log()) n += event.kind == sim::WireEvent::Kind::Open;
        return n;
    }
};

TEST_F(Poller, NoFileNoWork) {
    CommandPoller poller;
    EXPECT_FALSE(poller.tick());
    EXPECT_TRUE(sim.device(0).log().empty());
}

TEST_F(Poller, FileIsReadDeletedAndRunOnce) {
    write_file("qvx_cmd.txt", "Open 1\n");
    CommandPoller poller;
    const auto result = poller.tick();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->file_error);
    EXPECT_EQ(result->outcome.lines_run, 1u);
    EXPECT_FALSE(std::filesystem::exists("qvx_cmd.txt"));
    EXPECT_FALSE(poller.tick());
    EXPECT_EQ(opened(), 1u);
}

TEST_F(Poller, FileThatCannotBeDeletedRunsOnceUntilItChanges) {
    // As a read-only folder does (root may rename and delete anywhere, so both are refused here).
    CommandPoller poller(
        "qvx_cmd.txt", [](const char*) { return EACCES; },
        [](const char*, const char*) { return EACCES; });
    write_file("qvx_cmd.txt", "Open 1\n");

    const auto first = poller.tick();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->file_error);
    EXPECT_EQ(*first->file_error, "Unable to delete file \"qvx_cmd.txt\": Permission denied");
    EXPECT_EQ(first->outcome.lines_run, 1u);
    EXPECT_EQ(opened(), 1u);
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(poller.tick());
    EXPECT_EQ(opened(), 1u);

    // A new file of the same size and modification time is still another file.
    struct stat before {};
    ::stat("qvx_cmd.txt", &before);
    write_file("qvx_cmd.txt", "Open 2\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, "qvx_cmd.txt", times, 0);
    const auto second = poller.tick();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->file_error);
    EXPECT_TRUE(sim.device(1).is_open());
    EXPECT_FALSE(poller.tick());

    // Once it has gone, the same name is taken again.
    std::filesystem::remove("qvx_cmd.txt");
    EXPECT_FALSE(poller.tick());
    write_file("qvx_cmd.txt", "Open 3\n");
    EXPECT_TRUE(poller.tick());
    EXPECT_TRUE(sim.device(2).is_open());
}

TEST_F(Poller, NoFileStartsWhileAnotherIsBeingExecuted) {
    // A tick from inside the processing of a file (a message box's event loop runs timers) must
    // not start the file that is already there.
    CommandPoller* self = nullptr;
    int inner_ticks = 0;
    CommandPoller poller("qvx_cmd.txt", [&](const char* path) {
        write_file("qvx_cmd.txt", "Open 2\n");  // the next file arrives meanwhile
        EXPECT_FALSE(self->tick());
        ++inner_ticks;
        return std::remove(path) == 0 ? 0 : errno;
    });
    self = &poller;
    write_file("qvx_cmd.txt", "Open 1\n");
    ASSERT_TRUE(poller.tick());
    EXPECT_EQ(inner_ticks, 1);
    EXPECT_FALSE(sim.device(1).is_open());
}

TEST_F(Poller, FolderInsteadOfFileIsReportedOnce) {
    std::filesystem::create_directory("qvx_cmd.txt");
    CommandPoller poller;
    const auto result = poller.tick();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->file_error);
    EXPECT_EQ(*result->file_error, "Unable to open file \"qvx_cmd.txt\"");
    std::filesystem::remove("qvx_cmd.txt");  // a folder that was empty is removed with the file
}

TEST_F(Poller, CommandFileOverItsLimitIsRefusedUnreadAndRemoved) {
    // Sparse files: their size costs no disk.
    struct Row {
        std::uint64_t size;
        bool refused;
    };
    const Row rows[] = {{qvx::cmd::kMaxCommandFileBytes, false},
                        {qvx::cmd::kMaxCommandFileBytes + 1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        write_file("qvx_cmd.txt", "Open 1\n");
        ASSERT_EQ(::truncate("qvx_cmd.txt", static_cast<off_t>(row.size)), 0);
        CommandPoller poller;
        const auto result = poller.tick();
        ASSERT_TRUE(result);
        EXPECT_FALSE(std::filesystem::exists("qvx_cmd.txt"));
        if (row.refused) {
            ASSERT_TRUE(result->file_error);
            EXPECT_EQ(*result->file_error, "Range check error");
            EXPECT_EQ(result->outcome.lines, 0u);
            EXPECT_EQ(opened(), 0u);
        } else {
            // Within the limit it is read and run (its zero bytes are one line of no command).
            EXPECT_FALSE(result->file_error);
            EXPECT_EQ(result->outcome.lines, 2u);
            EXPECT_EQ(opened(), 1u);
        }
        EXPECT_FALSE(poller.tick());
        Quorvex_Close(1);
        sim.device(0).clear_log();
    }
}

TEST_F(Poller, FileRenamedInWhileTheLastIsTakenStaysForTheNextTick) {
    // The next file arrives under the name between the read of the last one and its removal:
    // only the file that was read goes.
    CommandPoller poller("qvx_cmd.txt", [](const char* path) {
        write_file("next.tmp", "Open 2\n");
        std::filesystem::rename("next.tmp", "qvx_cmd.txt");
        return std::remove(path) == 0 ? 0 : errno;
    });
    write_file("qvx_cmd.txt", "Open 1\n");
    ASSERT_TRUE(poller.tick());
    EXPECT_TRUE(sim.device(0).is_open());
    ASSERT_TRUE(std::filesystem::exists("qvx_cmd.txt"));
    const auto second = poller.tick();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->outcome.lines_run, 1u);
    EXPECT_TRUE(sim.device(1).is_open());
    // Nothing of the taken files is left in the folder but the third, renamed in once more.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename(), "qvx_cmd.txt");
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(Poller, ExampleScriptIsCopiedWithItsModificationTime) {
    EXPECT_FALSE(qvx::cmd::copy_example_script());
    EXPECT_FALSE(std::filesystem::exists("qvx_cmd.txt"));

    write_file("test.txt", "Open 1\nRun\n");
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
    std::filesystem::last_write_time("test.txt", old_time);
    write_file("qvx_cmd.txt", "something older and longer\n");
    ASSERT_TRUE(qvx::cmd::copy_example_script());
    EXPECT_EQ(std::filesystem::last_write_time("qvx_cmd.txt"), old_time);
    std::ifstream copy("qvx_cmd.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "Open 1\nRun\n");
    EXPECT_TRUE(std::filesystem::exists("test.txt"));
}

}  // namespace
