// quorvex-replay: a session recorded with QUORVEX_USB_TRACE on the simulator replays as the same;
// a trace whose card answered otherwise differs at that line; a damaged trace is refused with its
// line number. The program's exit statuses and the library's results are checked side by side.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/quorvex_api.h"
#include "sim/card_fpga.h"
#include "sim/simulator.h"
#include "sim/synth_model.h"
#include "sim/trace_replay.h"
#include "sim/trace_text.h"
#include "sim_cards.h"
#include "test_environment.h"

namespace qvx::test {
namespace {

using sim::trace::ReplayResult;
using Outcome = ReplayResult::Outcome;

// std::getline drops the newline of each line and joined() puts it back. A path that cannot be
// opened gives an empty vector, which the size assertion of the test below turns into a failure.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The last line gets its newline too, so a case that cuts a line short still hands the replay a
// terminated line. An empty vector gives an empty text.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A client's session on two cards, recorded by the D2XX dispatch: found, opened, initialised, the
// clock set, a waveform downloaded and run, the run status read while running and after the stop.
std::vector<std::string> recorded_session() {
    // The process id keeps test programs that run side by side apart. Two tests of one process
    // share the name, so the second recording meets the file of the first.
    const std::string path =
        ::testing::TempDir() + "replay_session_" + std::to_string(::getpid()) + ".txt";
    // Without this, a recording that wrote nothing would go unseen: the session of an earlier call
    // would be read back instead.
    std::remove(path.c_str());
    {
        // The inner scope destroys sim and then env before the trace is read back.
        Environment env;
        env.set("QUORVEX_USB_TRACE", path.c_str());
        SimCards sim("Quorvex_E_SN00218_M2@FT1A2B3C,Quorvex_Z_ThrxB_SN0316_M16@FT9Z");
        // The values stay within 12 bits: sample 315 is 4095 and sample 316 wraps to 12. As 13 is
        // odd, the 4096 samples take every value from 0 to 4095 once.
        std::vector<std::uint16_t> samples(4096);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::uint16_t>(i * 13 % 4096);
        EXPECT_EQ(Quorvex_GetNumCards(), 2);
        // The driver numbers cards from 1, while the simulator's devices, read in the second test,
        // start at 0.
        for (std::int32_t card : {1, 2}) {
            EXPECT_EQ(Quorvex_Open(card), 0);
            EXPECT_EQ(Quorvex_Initialize(card), 0);
            EXPECT_DOUBLE_EQ(Quorvex_SetClkRate(card, 1.5e9), 1.5e9);
            EXPECT_EQ(Quorvex_CreateSingleSegment(static_cast<std::uint32_t>(card), 1,
                                                  static_cast<std::uint32_t>(samples.size()), 1,
                                                  2047, 2047, samples.data(), 0),
                      0);
            EXPECT_EQ(Quorvex_Run(card, 1), 0);
            EXPECT_EQ(Qvx_RUN_STATUS(card), 0x77);  // running
            EXPECT_EQ(Quorvex_Stop(card), 0);
            EXPECT_EQ(Qvx_RUN_STATUS(card), 0x33);  // idle
            EXPECT_EQ(Quorvex_Close(card), 0);
        }
    }
    return lines_of(path);
}

// With no device list given, the trace must name the devices itself, or the replay ends as
// Unreadable.
ReplayResult replayed(const std::string& text, std::string_view devices = {}) {
    std::istringstream in(text);
    return sim::trace::replay(in, devices);
}

// The exit status of quorvex-replay run on the text.
int replay_program(const std::string& text, const std::string& options = {}) {
    const std::string path =
        ::testing::TempDir() + "replay_input_" + std::to_string(::getpid()) + ".txt";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the program starts. NUL bytes in the text are written as well.
    std::ofstream(path, std::ios::binary) << text;
    const std::string command =
        std::string(QVX_REPLAY_PROGRAM) + " " + options + " " + path + " >/dev/null 2>&1";
    // std::system gives a wait status, not an exit code. A program that did not exit by itself
    // becomes -1, which matches none of the expected 0, 1 and 2.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ADD_FAILURE marks the test as failed but lets it run on, so a search without a match continues
// with index 0. ASSERT macros cannot be used in a function that returns a value.
std::size_t first_line(const std::vector<std::string>& lines,
                       const std::function<bool(const std::string&)>& wanted) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (wanted(lines[i])) return i;
    }
    ADD_FAILURE() << "no such line";
    return 0;
}

// Starting the backward search at position 0 makes it a test of the prefix alone, without a scan
// of the long write lines.
bool starts(const std::string& line, const char* word) {
    return line.rfind(word, 0) == 0;
}

// A read that returned a byte.
bool answered_read(const std::string& line) {
    // A read without data has "-" in place of its hex digits, as in "read 0 1 - 0".
    return starts(line, "read ") && line.find(" - ") == std::string::npos;
}

TEST(TraceReplay, RecordedSessionReplaysAndEachDamageIsFoundAtItsLine) {
    const std::vector<std::string> session = recorded_session();
    // Stops here when too little was recorded; the cases below index into the session and insert
    // behind its third line.
    ASSERT_GT(session.size(), 20u);
    const std::size_t read = first_line(session, answered_read);
    // The ending is eight characters long and starts with the count of queued bytes, here 1. A
    // case below overwrites exactly these eight characters.
    const std::size_t status = first_line(session, [](const std::string& line) {
        return starts(line, "status ") && line.rfind(" 1 0 0 0") == line.size() - 8;
    });
    // More than 2000 characters, at two hex digits a byte, so that half of the line still ends
    // among the digits.
    const std::size_t write = first_line(session, [](const std::string& line) {
        return starts(line, "write ") && line.size() > 2000;
    });

    // The function receives its own copy of the session, so the damage of one case does not reach
    // the next.
    struct Case {
        const char* name;
        std::function<std::string(std::vector<std::string>)> trace;
        Outcome outcome;
        std::size_t line;  // 1-based; for Same the lines read
        int exit_status;
    };
    // The indexes found above count from 0 and the replay's lines from 1, hence the "+ 1" in the
    // expected lines.
    const Case cases[] = {
        {"as recorded", [](auto lines) { return joined(lines); }, Outcome::Same, session.size(), 0},
        {"a read's byte altered",
         [&](auto lines) {
             std::string& line = lines[read];
             // In "read 0 1 5a 0" the search from position 7 finds the space at 8, so the bytes
             // start at 9. This relies on a device number of one digit.
             const std::size_t bytes = line.find(' ', 7) + 1;  // "read <dev> <n> <bytes> <st>"
             // The second digit of the first byte changes but stays a hex digit: 5a becomes 57,
             // and 57 becomes 56. The line still parses, so the difference must come from the
             // replay.
             line[bytes + 1] = line[bytes + 1] == '7' ? '6' : '7';
             return joined(lines);
         },
         Outcome::Differs, read + 1, 1},
        {"a read that answered nothing on the card",
         [&](auto lines) {
             std::string& line = lines[read];
             const std::size_t bytes = line.find(' ', 7) + 1;
             // Turns "read 0 1 5a 0" into "read 0 1 - 0", which is well formed too.
             line = line.substr(0, bytes) + "-" + line.substr(line.find(' ', bytes));
             return joined(lines);
         },
         Outcome::Differs, read + 1, 1},
        {"more bytes queued on the card than the simulator has",
         [&](auto lines) {
             std::string& line = lines[status];
             line.replace(line.size() - 8, 8, " 2 0 0 0");
             return joined(lines);
         },
         Outcome::Differs, status + 1, 1},
        {"cut off inside a write",
         [&](auto lines) {
             // The cut line has lost its status field and perhaps half a byte, so it cannot be
             // parsed.
             lines[write].resize(lines[write].size() / 2);
             lines.resize(write + 1);
             return joined(lines);
         },
         Outcome::Unreadable, write + 1, 2},
        {"cut off at a line's end",
         [&](auto lines) {
             // The cards are still open at this point; a trace may end after any complete line and
             // count as the same.
             lines.resize(write + 1);
             return joined(lines);
         },
         Outcome::Same, write + 1, 0},
        {"an odd number of hex digits",
         [&](auto lines) {
             // One more digit leaves the last one without a partner. The search starts behind
             // "write ", at the device number.
             lines[write].insert(lines[write].find(' ', 6) + 1, "0");
             return joined(lines);
         },
         Outcome::Unreadable, write + 1, 2},
        {"garbage",
         [](auto) {
             // The literal is split because E is a hex digit and would otherwise join the \x7f
             // escape. The length 10 is given because the text ends in two NUL bytes.
             return std::string(
                 "\x7f"
                 "ELF\x02\x01\x01\n\x00\x00",
                 10);
         },
         Outcome::Unreadable, 1, 2},
        {"an unknown call",
         [&](auto lines) {
             lines.insert(lines.begin() + 3, "poke 0 1 0");
             return joined(lines);
         },
         Outcome::Unreadable, 4, 2},
        {"a call on a device never opened",
         [&](auto lines) {
             lines.insert(lines.begin() + 3, "write 5 00 0");
             lines.insert(lines.begin() + 3, "open 0 0");
             return joined(lines);
         },
         Outcome::Unreadable, 5, 2},
        {"an empty trace", [](auto) { return std::string(); }, Outcome::Same, 0, 0},
    };
    // The library and the program get the same text, so the outcome and the exit status must
    // agree: 0 for Same, 1 for Differs, 2 for Unreadable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.trace(session);
        const ReplayResult result = replayed(text);
        EXPECT_EQ(result.outcome, c.outcome) << result.line << ": " << result.message;
        EXPECT_EQ(result.line, c.line) << result.message;
        EXPECT_EQ(replay_program(text), c.exit_status);
    }
}

// A trace of the simulator's own (QUORVEX_SIM_TRACE) lists no device: the device list is given.
TEST(TraceReplay, SimulatorTraceReplaysWithTheDeviceListGiven) {
    const std::vector<std::string> session = recorded_session();
    std::vector<std::string> calls;
    for (const std::string& line : session) {
        // What remains are the calls that act on an opened card. With the list lines gone, nothing
        // in the text names the devices.
        if (!starts(line, "list ") && !starts(line, "detail ") && !starts(line, "status "))
            calls.push_back(line);
    }
    const std::string text = joined(calls);
    EXPECT_EQ(replayed(text).outcome, Outcome::Unreadable);
    EXPECT_EQ(replay_program(text), 2);
    // The names alone are enough for the replay; the parts after the @ in the recorded session are
    // left out.
    const char* devices = "Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16";
    const ReplayResult result = replayed(text, devices);
    EXPECT_EQ(result.outcome, Outcome::Same) << result.line << ": " << result.message;
    EXPECT_EQ(replay_program(text, std::string("--devices ") + devices), 0);
    // The simulated cards are left as the replay left them: the clock the session set.
    for (std::size_t d = 0; d < 2; ++d) {
        // replayed() ran in this process and left its cards in the shared simulator, while the
        // program's run was a process of its own and cannot have set this clock.
        EXPECT_DOUBLE_EQ(sim::Simulator::instance().device(d).card()->synth().sample_clock_hz(),
                         1.5e9);
    }
}

// Lines are taken strictly: one space between fields, none at the end, lower-case hex, and a read
// with no more bytes than it asked for.
TEST(TraceReplay, LineReaderTakesWhatBothTracesWriteAndNothingElse) {
    struct Case {
        const char* line;
        bool ok;
    };
    const Case cases[] = {
        {"open 0 0", true},          {"write 1 000000030001000c 0", true},
        {"read 0 1 - 0", true},      {"read 0 1 5a 0", true},
        {"read 0 1 5a5a 0", false},  // more than asked for
        {"status 0 - - - 4", true},  {"detail 0 2 8 4036014 2011 4654 5175 0", true},
        {"meet 0 timeout", true},    {"write 0 0A 0", false},  // upper case
        {"write 0  0", false},       {"write 0 00 0 ", false},
        {"open 0 100000000", false},  // beyond 32 bits
        {"open -1 0", false},        {"open ? 0", false},
        {"list 1", false},           {"", false},
    };
    for (const Case& c : cases) {
        sim::trace::Call call;
        std::string error;
        EXPECT_EQ(sim::trace::parse_line(c.line, call, error), c.ok) << c.line << ": " << error;
        // The error text must be empty exactly when the line is accepted, so a refusal without a
        // reason fails here as well.
        EXPECT_EQ(error.empty(), c.ok) << c.line;
    }
    // The writer's text and the reader's bytes agree.
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
    // Device numbers are hex like the other fields, so 1f must come back as 31. The first byte,
    // 00, shows that leading zeros survive.
    sim::trace::Call call;
    std::string error;
    ASSERT_TRUE(sim::trace::parse_line(
        "write 1f " + sim::trace::hex_bytes(bytes) + " " + sim::trace::hex(4), call, error));
    EXPECT_EQ(call.device, 0x1fu);
    EXPECT_EQ(call.bytes, bytes);
    EXPECT_EQ(call.status, 4u);
}

}  // namespace
}  // namespace qvx::test
