// Failed driver calls in command files: limits the interpreter knows before the call are the range
// error with nothing sent; any other non-zero status is reported for its line and the file goes on.
#include <gtest/gtest.h>

#include <sstream>

#include "command_world.h"
#include "commands/command_server.h"
#include "commands/interpreter.h"
#include "driver/accessors.h"

namespace {

using namespace qvx::test;
using qvx::cmd::FileOutcome;
using qvx::cmd::run_command_text;

class DriverStatus : public ::testing::Test {
  protected:
    TempDirectory dir;
};

TEST_F(DriverStatus, FailedCallIsReportedAndTheFileGoesOn) {
    FileOutcome outcome;
    const Wire wire =
        record([&] { outcome = run_command_text("Run 5\nStop 2\nClose 3\nClose 3\n"); });
    EXPECT_FALSE(outcome.error);
    ASSERT_EQ(outcome.driver_errors.size(), 2u);
    EXPECT_EQ(outcome.driver_errors[0].line, 1u);
    EXPECT_EQ(outcome.driver_errors[0].message, "Quorvex_Run returned 200 (card not open)");
    EXPECT_EQ(outcome.driver_errors[1].line, 4u);
    EXPECT_EQ(outcome.driver_errors[1].message, "Quorvex_Close returned 200 (card not open)");
    EXPECT_EQ(outcome.lines_run, 2u);
    // The lines after the failures ran: card 2 got its stop, card 3 was closed.
    EXPECT_FALSE(wire.writes[1].empty());
    EXPECT_FALSE(wire.open[2]);
}

// A write the bridge refuses: the report names the D2XX status, and the next line runs.
TEST_F(DriverStatus, AFailedWriteIsReportedByItsD2xxName) {
    FileOutcome outcome;
    const Wire wire = record([&] {
        sim::Simulator::instance().device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
        outcome = run_command_text("Initialize 1\nStop 2\n");
    });
    EXPECT_FALSE(outcome.error);
    ASSERT_EQ(outcome.driver_errors.size(), 1u);
    EXPECT_EQ(outcome.driver_errors[0].line, 1u);
    EXPECT_EQ(outcome.driver_errors[0].message, "Quorvex_Initialize returned 4 (FT_IO_ERROR)");
    EXPECT_FALSE(wire.writes[1].empty());
}

TEST_F(DriverStatus, ClockNotSetIsReported) {
    FileOutcome outcome;
    record(
        [&] { outcome = run_command_text("Close 1\nSetClkRate 1 2.0e9\nSetClkRate 2 2.0e9\n"); });
    ASSERT_EQ(outcome.driver_errors.size(), 1u);
    EXPECT_EQ(outcome.driver_errors[0].line, 2u);
    EXPECT_EQ(outcome.driver_errors[0].message,
              "Quorvex_SetClkRate returned 0 (the clock was not set)");
}

TEST_F(DriverStatus, OpenOfAHeldCardStaysSilent) {
    FileOutcome outcome;
    record([&] { outcome = run_command_text("Open 1\nOpen 2\n"); });
    EXPECT_TRUE(outcome.driver_errors.empty());
    EXPECT_EQ(outcome.lines_run, 2u);
    // A card that is not there is no busy card.
    record([&] { outcome = run_command_text("Open 7\n"); });
    ASSERT_EQ(outcome.driver_errors.size(), 1u);
    EXPECT_EQ(outcome.driver_errors[0].message.rfind("Quorvex_Open returned 101", 0), 0u);
}

TEST_F(DriverStatus, LimitsKnownBeforeTheCallAreRangeErrors) {
    write_wave("w.txt", 64);
    std::string loops_negative = "w.txt 16 -1 0\n";
    std::string loops_high = "w.txt 16 1 0\nw.txt 16 65536 0\n";
    std::string thousand_and_one;
    for (int i = 0; i < 1001; ++i) thousand_and_one += "w.txt 16 1 0\n";
    write_file("neg.txt", loops_negative);
    write_file("high.txt", loops_high);
    write_file("many.txt", thousand_and_one);
    struct Row {
        const char* line;
    };
    const Row rows[] = {
        {"CreateSingleSegment 1 1 64 65536 2047 2047 w.txt 1"},
        {"CreateSegments 1 1 1 2047 2047 neg.txt 0"},
        {"CreateSegments 1 1 2 2047 2047 high.txt 0"},
        {"CreateSegments 1 1 1001 2047 2047 many.txt 0"},
    };
    for (const Row& row : rows) {
        FileOutcome outcome;
        const Wire wire = record([&] { outcome = run_command_text(row.line); });
        ASSERT_TRUE(outcome.error) << row.line;
        EXPECT_EQ(outcome.error->message, "Range check error") << row.line;
        EXPECT_TRUE(nothing_written(wire)) << row.line;
    }
    // At the limits the downloads go through.
    FileOutcome outcome;
    const Wire wire = record([&] {
        outcome = run_command_text(
            "CreateSingleSegment 1 1 64 65535 2047 2047 w.txt 1\n"
            "CreateSegments 2 1 1000 2047 2047 many.txt 0\n");
    });
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.driver_errors.empty());
    EXPECT_FALSE(wire.writes[0].empty());
    EXPECT_FALSE(wire.writes[1].empty());
}

// The two-channel card's largest download with its pads: one sample more is refused before the
// call, the longest file the buffer takes included.
TEST_F(DriverStatus, LoadBeyondTheTwoChannelCardsRoomIsARangeError) {
    const std::uint64_t most = qvx::largest_single_download(false);
    EXPECT_LT(most, qvx::cmd::kMaxCommandSamples);
    {
        std::ofstream out("big.txt", std::ios::binary);
        const std::string line = "2047\n";
        std::string text;
        for (std::uint64_t i = 0; i <= most; ++i) text += line;
        out << text;
    }
    FileOutcome outcome;
    const Wire wire = record([&] { outcome = run_command_text("Load big.txt\n"); });
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message, "Range check error");
    EXPECT_TRUE(nothing_written(wire));
}

// The interpreter's limit is the driver's own rule: the driver takes the largest download the
// interpreter lets through and refuses one sample more.
TEST_F(DriverStatus, LargestSingleSegmentIsTheDriversLimit) {
    for (const bool thrx : {false, true}) {
        SimCards sim(thrx ? "Quorvex_Z_ThrxB_SN0316_M16" : "Quorvex_E_SN00218_M2");
        sim.open(1, 0);
        const std::uint64_t most = qvx::largest_single_download(thrx);
        std::vector<std::uint16_t> samples(most + 1, 2047);
        EXPECT_EQ(Quorvex_CreateSingleSegment(1, 1, static_cast<std::uint32_t>(most + 1), 0, 2047,
                                              2047, samples.data(), 0),
                  QVX_BAD_ARGUMENT)
            << thrx;
        EXPECT_EQ(Quorvex_CreateSingleSegment(1, 1, static_cast<std::uint32_t>(most), 0, 2047, 2047,
                                              samples.data(), 0),
                  0)
            << thrx;
        sim.device(0).clear_log();
    }
    EXPECT_EQ(qvx::largest_single_download(false), 8'388'527u);
}

TEST_F(DriverStatus, QuorvexCmdLogsTheLineAndCountsItInTheSummary) {
    SimCards sim(kThreeCards);
    std::ostringstream err, log;
    {
        qvx::cmd::CommandServer server(err, &log);
        server.start();
        write_file("qvx_cmd.txt", "Run 5\nStop 1\n");
        ASSERT_FALSE(server.tick());
        server.shut_down();
    }
    const std::string line = "qvx_cmd.txt:1: Quorvex_Run returned 200 (card not open)";
    EXPECT_NE(err.str().find(line + "\n"), std::string::npos) << err.str();
    EXPECT_NE(log.str().find(line + "\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("qvx_cmd.txt: 1 of 2 lines run, 1 line with a driver error"),
              std::string::npos)
        << log.str();
}

}  // namespace
