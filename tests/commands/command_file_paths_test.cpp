// Command-file behaviour that the writer of a file relies on: the poll takes the file away before
// its first command reaches a card, and CreateSingleSegment's sample count above the buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_world.h"
#include "commands/command_poller.h"
#include "commands/interpreter.h"
#include "driver/segments.h"

namespace {

using namespace qvx::test;
using qvx::cmd::CommandPoller;

// The poll reads the file, deletes it, then runs it: when the deletion happens no command has
// reached a card yet, and the commands then run from what was read.
TEST(CommandFilePoll, FileIsGoneBeforeTheFirstDriverCall) {
    TempDirectory dir;
    SimCards sim(kThreeCards);
    Quorvex_GetNumCards();
    write_file("qvx_cmd.txt", "Open 1\nInitialize 1\nSetClkRate 1 1.0e9\n");
    std::size_t events_at_removal = 99;
    bool file_there_at_removal = false;
    CommandPoller poller("qvx_cmd.txt", [&](const char* path) {
        events_at_removal = sim.device(0).log().size();
        file_there_at_removal = std::filesystem::exists(path);
        return std::remove(path) == 0 ? 0 : errno;
    });
    const auto result = poller.tick();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->file_error);
    EXPECT_FALSE(result->outcome.error);
    EXPECT_EQ(result->outcome.lines_run, 3u);
    EXPECT_TRUE(file_there_at_removal);
    EXPECT_EQ(events_at_removal, 0u);  // nothing had reached the card
    EXPECT_FALSE(std::filesystem::exists("qvx_cmd.txt"));
    EXPECT_TRUE(sim.device(0).is_open());
    EXPECT_EQ(sim.card(0).synth().sample_clock_hz(), 1.0e9);
}

// A file of `lines` lines, each the sample (i * 7) % 4096.
void write_long_wave(const std::string& path, std::size_t lines) {
    std::string text;
    text.reserve(lines * 5);
    for (std::size_t i = 0; i < lines; ++i) {
        text += std::to_string((i * 7) % 4096);
        text += '\n';
    }
    std::ofstream(path, std::ios::binary) << text;
}

// numSamples above 8,388,608: the download is cut to the file's lines while the file has at most
// that many; only a longer file is the range error (and nothing is sent). On a one-channel card,
// whose memory takes 8,388,608 samples (a two-channel card's takes a few blocks fewer).
TEST(CommandFileSamples, CountAboveTheBufferIsCutToTheFile) {
    TempDirectory dir;
    const struct {
        std::size_t lines;
        std::size_t downloaded;  // 0: the range error
    } cases[] = {{1024, 1024}, {8'388'608, 8'388'608}, {8'388'609, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        write_long_wave("long.txt", c.lines);
        SimCards sim("Quorvex_Z_ThrxB_SN0316_M16");
        Quorvex_GetNumCards();
        ASSERT_EQ(Quorvex_Open(1), 0);
        ASSERT_EQ(Quorvex_Initialize(1), 0);
        sim.device(0).clear_log();
        const auto outcome =
            qvx::cmd::run_command_text("CreateSingleSegment 1 1 9000000 1 2047 2047 long.txt 0\n");
        if (c.downloaded == 0) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->message, "Range check error");
            EXPECT_TRUE(sim.device(0).writes().empty());
            continue;
        }
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        ASSERT_GE(sim.card(0).memory().codes().size(), 3u);
        const auto code = qvx::Seg_Code::decode(sim.card(0).memory().codes()[2]);
        EXPECT_EQ(code.End_Block, qvx::kStartPadBlocks - 1 + c.downloaded / 32);
        // The file's last sample is the last before the end pad (14 lane words of start pad, eight
        // samples a word).
        const auto tail = sim.card(0).memory().samples(1, 14 + c.downloaded / 8 - 1, 2);
        ASSERT_EQ(tail.size(), 16u);
        EXPECT_EQ(tail[7], ((c.downloaded - 1) * 7) % 4096);
        EXPECT_EQ(tail[8], 2047);
    }
}

}  // namespace
