// Command files that name what is no waveform file (a device, a FIFO, a folder), that quote huge
// tokens, and a stop request: each with the smallest fixture that shows it, against simulated
// cards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "command_world.h"
#include "commands/interpreter.h"
#include "commands/stop_request.h"
#include "waveforms/regular_file.h"

namespace {

using namespace qvx::test;
using qvx::cmd::FileOutcome;
using qvx::cmd::run_command_text;

// Each test gets its own temporary directory, because gtest builds a new fixture per test. The
// relative names in the command files resolve inside it, so "pipe" or "wave.txt" from one test
// cannot be met by another.
class HostileInput : public ::testing::Test {
  protected:
    TempDirectory dir;
};

// A path can reach the reader in three ways: as the wave file of a command, as the segment list
// itself, or as a wave named inside a list. The table tries both the device and the FIFO in all
// three.
TEST_F(HostileInput, DevicesAndFifosAreUnableToOpen) {
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    write_wave("wave.txt", 64);
    // The first record is good, so the error expected for this list can only come from its second
    // record.
    write_file("list_zero.txt", "wave.txt 32 1 0\n/dev/zero 32 1 0\n");
    write_file("list_pipe.txt", "pipe 32 1 0\n");
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"Load /dev/zero", "Unable to open file \"/dev/zero\""},
        {"Load pipe", "Unable to open file \"pipe\""},
        {"CreateSingleSegment 1 1 64 0 0 0 /dev/zero 1", "Unable to open file \"/dev/zero\""},
        {"CreateSingleSegment 1 2 64 0 0 0 pipe 1", "Unable to open file \"pipe\""},
        {"CreateSegments 1 1 2 0 0 list_zero.txt 0", "Unable to open file \"/dev/zero\""},
        {"CreateSegments 1 1 1 0 0 list_pipe.txt 0", "Unable to open file \"pipe\""},
        {"CreateSegments 1 1 1 0 0 /dev/zero 0", "Unable to open file \"/dev/zero\""},
        {"CreateSegments 1 1 1 0 0 pipe 0", "Unable to open file \"pipe\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FileOutcome outcome;
        const Wire got = record([&] { outcome = run_command_text("Stop 1\n" + c.file + "\n"); });
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->line, 2u);
        EXPECT_EQ(outcome.error->message, c.message);
        // Only the Stop may show on the wire: a refused file must not leave a partly sent command
        // behind.
        EXPECT_EQ(got, record([] { Quorvex_Stop(1); }));
    }
}

// A folder named like the file counts as missing, as in the table download: the command is
// skipped and the file goes on.
TEST_F(HostileInput, FoldersCountAsMissing) {
    std::filesystem::create_directory("wave.txt");
    std::filesystem::create_directory("list.txt");
    const std::string file =
        "Load wave.txt\n"
        "CreateSingleSegment 1 1 64 0 0 0 wave.txt 1\n"
        "CreateSegments 1 1 1 0 0 list.txt 1\n"
        "Stop 2\n";
    FileOutcome outcome;
    const Wire got = record([&] { outcome = run_command_text(file); });
    EXPECT_FALSE(outcome.error);
    // Skipped commands count as run: three skipped lines plus the Stop make 4.
    EXPECT_EQ(outcome.lines_run, 4u);
    EXPECT_EQ(got, record([] { Quorvex_Stop(2); }));
}

TEST_F(HostileInput, SymlinksToRegularFilesAreRead) {
    write_wave("wave.txt", 64);
    std::filesystem::create_symlink("wave.txt", "link.txt");
    // The list names the link, so even the direct run follows a link for its segment's wave. The
    // two runs differ in the names given to Load and to CreateSegments.
    write_file("list.txt", "link.txt 64 2 0\n");
    std::filesystem::create_symlink("list.txt", "list_link.txt");
    const Wire direct =
        record([] { run_command_text("Load wave.txt\nCreateSegments 1 2 1 0 0 list.txt 0\n"); });
    // Two empty recordings would also compare equal, so the reference must be shown to hold data
    // first.
    EXPECT_FALSE(nothing_written(direct));
    FileOutcome outcome;
    const Wire linked = record([&] {
        outcome = run_command_text("Load link.txt\nCreateSegments 1 2 1 0 0 list_link.txt 0\n");
    });
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(linked, direct);
}

// The three answers matter to the callers: for Load, a missing file skips the command, while one
// that is not openable ends the command file with an error.
TEST(InputFile, TellsRegularMissingAndNotOpenable) {
    TempDirectory dir;
    write_file("file.txt", "1\n");
    std::filesystem::create_directory("folder");
    std::filesystem::create_symlink("file.txt", "link");
    // The link itself exists but its target does not. The answer is about the target, hence
    // Missing.
    std::filesystem::create_symlink("nowhere", "dangling");
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    using qvx::waves::InputFile;
    EXPECT_EQ(qvx::waves::input_file("file.txt"), InputFile::Regular);
    EXPECT_EQ(qvx::waves::input_file("link"), InputFile::Regular);
    EXPECT_EQ(qvx::waves::input_file("nowhere"), InputFile::Missing);
    EXPECT_EQ(qvx::waves::input_file("dangling"), InputFile::Missing);
    EXPECT_EQ(qvx::waves::input_file("folder"), InputFile::Missing);
    // A path that goes through a regular file fails differently from an absent name, yet counts as
    // Missing too.
    EXPECT_EQ(qvx::waves::input_file("file.txt/x"), InputFile::Missing);
    EXPECT_EQ(qvx::waves::input_file("pipe"), InputFile::NotOpenable);
    EXPECT_EQ(qvx::waves::input_file("/dev/zero"), InputFile::NotOpenable);
    // A name of 5,000 characters exceeds what the file system accepts, so the lookup itself fails.
    // That must not pass for a missing file, which would skip the command silently.
    EXPECT_EQ(qvx::waves::input_file(std::string(5000, 'x')), InputFile::NotOpenable);
}

// Every message that quotes a token or a path quotes at most 1,024 characters of it, then "...".
TEST_F(HostileInput, HugeTokensAreCutInMessages) {
    const std::string huge(200'000, 'A');
    const std::string cut = std::string(1024, 'A') + "...";
    const std::string long_path(3000, 'p');  // too long a name for the file system
    // Here the long name arrives through a list record instead of the command line; at 1,500
    // characters it is past the 1,024 that a message quotes.
    write_file("list.txt", std::string(1500, 'q') + " 32 1 0\n");
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"Open " + huge, "\"" + cut + "\" is an invalid integer"},
        {"SetClkRate 1 " + huge, "\"" + cut + "\" is an invalid float"},
        {"Run 1 " + huge, "\"" + cut + "\" is not a valid boolean."},
        {"Load " + long_path, "Unable to open file \"" + std::string(1024, 'p') + "...\""},
        {"CreateSegments 1 1 1 0 0 list.txt 0",
         "Unable to open file \"" + std::string(1024, 'q') + "...\""},
    };
    for (const auto& c : cases) {
        // The trace shows the start of the message, since some of the command texts run to over
        // 200,000 characters.
        SCOPED_TRACE(c.message.substr(0, 40));
        FileOutcome outcome;
        const Wire got = record([&] { outcome = run_command_text(c.file); });
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->message, c.message);
        EXPECT_TRUE(nothing_written(got));
    }
}

// A segment list longer than any valid list is refused before it is read.
TEST_F(HostileInput, OversizedSegmentListIsARangeError) {
    write_file("list.txt", "");
    // Growing the empty file fills it with zero bytes, one byte past the limit, without the test
    // having to build the content in memory.
    std::filesystem::resize_file("list.txt", qvx::cmd::kMaxSegmentListBytes + 1);
    FileOutcome outcome;
    const Wire got =
        record([&] { outcome = run_command_text("CreateSegments 1 1 1 0 0 list.txt 0"); });
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message, "Range check error");
    EXPECT_TRUE(nothing_written(got));
}

// A quit request (SIGINT, SIGTERM) ends the file before its next line.
TEST_F(HostileInput, StopRequestEndsTheFileBeforeItsNextLine) {
    FileOutcome outcome;
    const Wire got = record([&] {
        // The request is raised before the run starts and must still be seen by it. Clearing it
        // afterwards lets the later run, and other tests in the process, start without it.
        qvx::cmd::request_stop();
        outcome = run_command_text("Stop 1\nStop 2\n");
        qvx::cmd::clear_stop_request();
    });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.error);
    // Not even the first line runs, and a stop is reported apart from an error.
    EXPECT_EQ(outcome.lines_run, 0u);
    EXPECT_TRUE(nothing_written(got));
    const Wire after = record([&] { outcome = run_command_text("Stop 1\n"); });
    EXPECT_FALSE(outcome.stopped);
    EXPECT_FALSE(nothing_written(after));
}

}  // namespace
