// The interpreter end to end against simulated cards: each command file is compared with the
// driver calls it stands for (the same bytes on the wire), and the cards' state is checked.
#include "commands/interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "command_world.h"
#include "commands/command_poller.h"
#include "sim/sequencer.h"

namespace {

using namespace qvx::test;
using qvx::cmd::FileOutcome;
using qvx::cmd::run_command_text;
using qvx::test::SimCards;
using qvx::test::TempDirectory;

// The commands name their files relatively, so each test writes its waves and lists into this
// directory first and then runs the text that uses them.
class Interpreter : public ::testing::Test {
  protected:
    TempDirectory dir;
};

// Looks for the wave as one unbroken run in what was played. Only the wave is masked to its low 12
// bits, so a sample 0x1005 is searched for as 0x005; the played samples are compared as they are.
// An empty wave is found in any non-empty output.
bool contains(const std::vector<std::uint16_t>& played, const std::vector<std::uint16_t>& wave) {
    std::vector<std::uint16_t> masked(wave);
    for (auto& s : masked) s &= 0xFFF;
    return std::search(played.begin(), played.end(), masked.begin(), masked.end()) != played.end();
}

TEST_F(Interpreter, FiveLineExampleOpensClocksLoadsAndRuns) {
    const auto wave = write_wave("wave.txt", 1024);
    write_file("qvx_cmd.txt", "Open 1\nInitialize 1\nSetClkRate 1 2.0e9\nLoad wave.txt\nRun\n");

    SimCards sim("Quorvex_E_SN00218_M2");
    Quorvex_GetNumCards();  // as the program does at start
    qvx::cmd::CommandPoller poller;
    // One tick picks up qvx_cmd.txt from the current directory, runs it to its end and removes it,
    // so everything below can be checked without waiting.
    const auto result = poller.tick();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->file_error);
    EXPECT_FALSE(result->outcome.error);
    EXPECT_EQ(result->outcome.lines_run, 5u);
    EXPECT_FALSE(std::filesystem::exists("qvx_cmd.txt"));

    sim::CardFpga& card = sim.card(0);
    EXPECT_TRUE(sim.device(0).is_open());
    EXPECT_EQ(card.synth().sample_clock_hz(), 2.0e9);
    EXPECT_TRUE(card.sequencer().running());
    // A bare "Run" means card 1 with the trigger flag set, which accounts for the single soft
    // trigger.
    EXPECT_EQ(card.sequencer().soft_triggers(), 1u);
    // Channel 1 plays the file's samples between the 2047 pads.
    const sim::Pass pass = sim::one_pass(card);
    const auto played = sim::render(card, 1, pass, 1);
    EXPECT_TRUE(contains(played, wave));
    EXPECT_EQ(played.front(), 2047);
    // With the file removed, the next tick has no result, so the same commands are not run twice.
    EXPECT_FALSE(poller.tick());  // the file is gone
}

TEST_F(Interpreter, EachCommandMakesItsDriverCall) {
    write_wave("wave.txt", 64);
    write_wave("my wave.txt", 96, 3);
    // Besides the mapping, the rows pin down the parsing. Keywords ignore case, surplus tokens are
    // ignored, quotes keep a name with a space together, and "$40" is hexadecimal: 4 * 16 = 64.
    // Both "\r\n" and a lone "\r" end a line, and unknown words are passed over. A leading blank
    // or a further token keeps unload_api from ending the file.
    const struct {
        std::string file;
        std::function<void()> calls;
    } cases[] = {
        {"Open 1", [] { Quorvex_Open(1); }},
        {"Open 1 extra", [] { Quorvex_Open(1); }},
        {"\topen\t2  ", [] { Quorvex_Open(2); }},
        {"Close 3", [] { Quorvex_Close(3); }},
        {"Initialize 2", [] { Quorvex_Initialize(2); }},
        {"PWR_DWN 2", [] { Quorvex_PWR_DWN(1); }},
        {"SetClkRate 2 1.5e9", [] { Quorvex_SetClkRate(2, 1.5e9); }},
        {"SelExtTrig 1 True", [] { Quorvex_SelExtTrig(1, 1); }},
        {"SelExtTrig 1 0", [] { Quorvex_SelExtTrig(1, 0); }},
        {"run", [] { Quorvex_Run(1, 1); }},
        {"RUN", [] { Quorvex_Run(1, 1); }},
        {"Run 2", [] { Quorvex_Run(2, 1); }},
        {"Run 2 False", [] { Quorvex_Run(2, 0); }},
        {"Run 2 0", [] { Quorvex_Run(2, 0); }},
        {"Stop", [] { Quorvex_Stop(1); }},
        {"Stop 3", [] { Quorvex_Stop(3); }},
        {"SoftTrigger 2", [] { Quorvex_SoftTrigger(2); }},
        {"Debug 1 1", [] { Quorvex_Debug(1, 1); }},
        {"Place_MRK2 3 $40", [] { Quorvex_Place_MRK2(3, 64); }},
        {"Ext10MHz 1 1", [] { Quorvex_Ext10MHz(1, 1); }},
        {"Load \"my wave.txt\"",
         [] {
             // Must be generated with the same length and seed as "my wave.txt" above. Load has no
             // length argument, so the 96 comes from the number of lines in the file.
             const auto s = pattern(96, 3);
             Quorvex_CreateSingleSegment(1, 1, 96, 0, 2047, 2047, s.data(), 0);
         }},
        {"Load missing.txt\nRun 3", [] { Quorvex_Run(3, 1); }},
        {"CreateSingleSegment 2 2 32 3 100 200 wave.txt 1",
         [] {
             // The file holds 64 samples but the command asks for 32, and the requested count is
             // what the driver gets.
             const auto s = pattern(64);
             Quorvex_CreateSingleSegment(2, 2, 32, 3, 100, 200, s.data(), 1);
         }},
        {"Open 1\r\n\r\nOpen 2\rOpen 3", [] { Quorvex_Open(1), Quorvex_Open(2), Quorvex_Open(3); }},
        {"Nonsense 1 2\ndummy\nOpen 2", [] { Quorvex_Open(2); }},
        {" unload_api\nunload_api now\nStop 2", [] { Quorvex_Stop(2); }},
        {"", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FileOutcome outcome;
        const Wire got = record([&] { outcome = run_command_text(c.file); });
        // gtest evaluates the streamed message only when the expectation fails, so the error is
        // dereferenced only when there is one.
        EXPECT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_FALSE(outcome.unload);
        // The expected side is recorded from direct driver calls, so the test needs no wire bytes
        // of its own and follows the driver if its encoding changes.
        EXPECT_EQ(got, record(c.calls));
    }
}

// "Run 2 False" still starts the sequencer; the flag decides only whether a soft trigger follows.
// Such a row therefore expects one start and no soft trigger.
TEST_F(Interpreter, RunFlagDecidesTheSoftTrigger) {
    const struct {
        std::string line;
        std::size_t device;
        std::uint64_t soft_triggers;
    } cases[] = {
        {"Run", 0, 1},         {"run", 0, 1},     {"Run 2", 1, 1},
        {"Run 2 False", 1, 0}, {"Run 2 0", 1, 0}, {"Run 2 true", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        record([&] { run_command_text(c.line); },
               [&](SimCards& sim) {
                   // Commands number cards from 1 and the simulation from 0, so "Run 2" must show
                   // on index 1. The loop visits all three cards to catch a start on the wrong
                   // one.
                   for (std::size_t i = 0; i < 3; ++i) {
                       const auto& sequencer = sim.card(i).sequencer();
                       EXPECT_EQ(sequencer.starts(), i == c.device ? 1u : 0u) << i;
                       EXPECT_EQ(sequencer.soft_triggers(), i == c.device ? c.soft_triggers : 0u);
                   }
               });
    }
}

TEST_F(Interpreter, SingleSegmentTakesAtMostTheLinesOfItsFile) {
    // The count sent is the smaller of the request, 1000, and the lines in the file: 600 lines
    // give 600, while 2000 lines give 1000.
    const struct {
        std::size_t lines;
        std::uint32_t downloaded;
    } cases[] = {{600, 600}, {2000, 1000}, {1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto wave = write_wave("wave.txt", c.lines, 7);
        const Wire got =
            record([] { run_command_text("CreateSingleSegment 1 1 1000 0 2047 2047 wave.txt 1"); });
        EXPECT_EQ(got, record([&] {
                      Quorvex_CreateSingleSegment(1, 1, c.downloaded, 0, 2047, 2047, wave.data(),
                                                  1);
                  }));
        // Without this, a command that did nothing could match a driver call that was refused.
        EXPECT_FALSE(nothing_written(got));
    }
    // Without its last token the line does nothing.
    EXPECT_TRUE(nothing_written(
        record([] { run_command_text("CreateSingleSegment 1 1 1000 0 2047 2047 wave.txt"); })));
}

TEST_F(Interpreter, SegmentListWithTriggerWaits) {
    // The three waves use different seeds, so swapped or shifted segments would change the bytes
    // on the wire.
    const auto a = write_wave("a.txt", 64, 1);
    const auto b = write_wave("b.txt", 200, 2);  // only its first 128 lines are used
    const auto c = write_wave("c d.txt", 32, 3);
    // Each record holds a file name, a length, a play count and a trigger-wait flag. The last name
    // is quoted because of its space.
    write_file("list.txt", "a.txt 64 2 0\nb.txt 128 1 1\n\"c d.txt\" 32 5 1\n");

    const Wire got = record(
        [] {
            const auto outcome = run_command_text("CreateSegments 1 2 3 2047 100 list.txt 0");
            EXPECT_FALSE(outcome.error) << outcome.error->message;
        },
        [](SimCards& sim) {
            const sim::Pass pass = sim::one_pass(sim.card(0));
            // The start pads take two steps, so the segments sit at indices 2 to 4, in the order
            // of the list.
            ASSERT_EQ(pass.steps.size(), 3u + 3u);  // start pads, three segments, end pad
            EXPECT_FALSE(pass.steps[2].waits_for_trigger);
            EXPECT_TRUE(pass.steps[3].waits_for_trigger);
            EXPECT_TRUE(pass.steps[4].waits_for_trigger);
            EXPECT_EQ(pass.steps[4].plays, 5u);
        });
    EXPECT_EQ(got, record([&] {
                  // The expected samples lie end to end in one buffer. The segments start at 0, 64
                  // and 64 + 128 = 192. Their addresses are taken only after the last insert,
                  // because growing the vector may move its data.
                  std::vector<std::uint16_t> all(a);
                  all.insert(all.end(), b.begin(), b.begin() + 128);
                  all.insert(all.end(), c.begin(), c.end());
                  const TSegment segments[] = {
                      {reinterpret_cast<std::uintptr_t>(all.data()), 64, 2, 0},
                      {reinterpret_cast<std::uintptr_t>(all.data() + 64), 128, 1, 1},
                      {reinterpret_cast<std::uintptr_t>(all.data() + 192), 32, 5, 1}};
                  Quorvex_CreateSegments(1, 2, 3, 2047, 100, segments, 0);
              }));
}

TEST_F(Interpreter, ErrorEndsTheFileAtItsLine) {
    write_wave("wave.txt", 600);
    write_wave("short.txt", 600);
    write_file("bad.txt", "1\n2\nthree\n4\n");
    // short.txt has 600 lines, indices 0 to 599, so a request for 1000 first fails at index 600,
    // the number in the expected message.
    write_file("list.txt", "wave.txt 32 1 0\nshort.txt 1000 1 0\n");
    write_file("list_missing.txt", "wave.txt 32 1 0\nnowhere.txt 16 1 0\n");
    write_file("list2.txt", "wave.txt 32 1 0\n");
    write_file("list_blank.txt", "wave.txt 32 1 0\n\n");
    // wave.txt has only 600 lines, yet the expected message is the range error and not an index
    // error. The length has to be checked before that many lines are looked up.
    write_file("list_huge.txt", "wave.txt 8388609 1 0\n");
    // Neither length is as large as the one refused in list_huge.txt, but 16 + 8388593 = 8388609
    // reaches it. The limit thus holds for the sum of the segments too.
    write_file("list_total.txt", "wave.txt 16 1 0\nwave.txt 8388593 1 0\n");
    write_file("list_negative.txt", "wave.txt -16 1 0\n");
    std::string long_list;
    // The command using this list asks for one record only, so it is the length of the list itself
    // that gets refused.
    for (int i = 0; i < 1002; ++i) long_list += "wave.txt 16 1 0\n";
    write_file("list_long.txt", long_list);

    // The index in a message counts tokens from 0, with the command word as token 0. "Open" alone
    // lacks token 1, and a CreateSingleSegment that ends after its sixth argument lacks token 7. A
    // line of blanks has no token 0 and is an error, unlike the wholly empty line that the driver
    // call test passes over.
    const struct {
        std::string file;
        std::size_t line;
        std::string message;
    } cases[] = {
        {"Open 1\nOpen x\nOpen 2", 2, "\"x\" is an invalid integer"},
        {"Open", 1, "List index (1) out of bounds"},
        {"Open 1\n   \nOpen 2", 2, "List index (0) out of bounds"},
        {"SetClkRate 1 2,0e9", 1, "\"2,0e9\" is an invalid float"},
        {"SelExtTrig 1 on", 1, "\"on\" is not a valid boolean."},
        {"Run 1 maybe", 1, "\"maybe\" is not a valid boolean."},
        {"Load bad.txt", 1, "\"three\" is an invalid integer"},
        {"CreateSingleSegment 1 1 1000 0 2047 2047", 1, "List index (7) out of bounds"},
        {"CreateSingleSegment 1 1 -5 0 2047 2047 wave.txt 1", 1, "Range check error"},
        {"CreateSingleSegment 1 1 16 0 -1 2047 wave.txt 1", 1, "Range check error"},
        {"CreateSegments 1 1 2 0 0", 1, "List index (6) out of bounds"},
        {"CreateSegments 1 1 2 0 0 list.txt 0", 1, "List index (600) out of bounds"},
        {"CreateSegments 1 1 2 0 0 list_missing.txt 0", 1, "Unable to open file \"nowhere.txt\""},
        {"CreateSegments 1 1 2 0 0 list2.txt 0", 1, "Range check error"},  // 2 records, 1 line
        {"CreateSegments 1 1 -1 0 0 list2.txt 0", 1, "Range check error"},
        {"CreateSegments 1 1 1 0 0 list_long.txt 0", 1, "Range check error"},
        {"CreateSegments 1 1 1 0 0 list_huge.txt 0", 1, "Range check error"},
        {"CreateSegments 1 1 2 0 0 list_total.txt 0", 1, "Range check error"},
        {"CreateSegments 1 1 1 0 0 list_negative.txt 0", 1, "Range check error"},
        {"CreateSegments 1 1 2 0 0 list_blank.txt 0", 1, "List index (0) out of bounds"},
        {"CreateSegments 1 1 1 0 0 list2.txt nope", 1, "\"nope\" is not a valid boolean."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FileOutcome outcome;
        const Wire got = record([&] { outcome = run_command_text(c.file); });
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->line, c.line);
        EXPECT_EQ(outcome.error->message, c.message);
        EXPECT_EQ(outcome.lines_run, c.line - 1);
        // The lines before the error ran; the failing command and the lines after it did not
        // reach the cards.
        EXPECT_EQ(got, record([&] {
                      if (c.line == 2) Quorvex_Open(1);
                  }));
    }
}

TEST_F(Interpreter, MissingFilesSkipTheirCommand) {
    write_wave("wave.txt", 64);
    write_file("list.txt", "wave.txt 64 1 0\n");
    // The fourth line names a list that exists but lacks the final token, and is skipped like the
    // missing files. Losing the list name as well would be an index error. A missing wave named
    // inside a list is an error too, not a skip.
    const std::string file =
        "Load nowhere.txt\n"
        "CreateSingleSegment 1 1 64 0 0 0 nowhere.txt 1\n"
        "CreateSegments 1 1 1 0 0 nowhere.txt 1\n"
        "CreateSegments 1 1 1 0 0 list.txt\n"
        "Stop 2\n";
    FileOutcome outcome;
    const Wire got = record([&] { outcome = run_command_text(file); });
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.lines_run, 5u);
    EXPECT_EQ(got, record([] { Quorvex_Stop(2); }));
}

// The keyword matches in any case when it stands alone on its line. It ends the file without an
// error and is not counted, so only "Stop 1" makes up lines_run.
TEST_F(Interpreter, UnloadApiEndsTheFile) {
    FileOutcome outcome;
    const Wire got = record([&] { outcome = run_command_text("Stop 1\nUNLOAD_API\nStop 2\n"); });
    EXPECT_TRUE(outcome.unload);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.lines_run, 1u);
    EXPECT_EQ(got, record([] { Quorvex_Stop(1); }));
}

TEST_F(Interpreter, EmptyFileDoesNothing) {
    write_file("qvx_cmd.txt", "");
    const Wire got = record([] {
        qvx::cmd::CommandPoller poller;
        const auto result = poller.tick();
        // An empty file still yields a result, with zero lines, which tells it apart from the
        // empty answer given when there is no file. It is also removed like any other command
        // file.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome.lines, 0u);
        EXPECT_FALSE(result->outcome.error);
    });
    EXPECT_TRUE(nothing_written(got));
    EXPECT_FALSE(std::filesystem::exists("qvx_cmd.txt"));
}

}  // namespace

namespace {

// The example scripts of the repository run without error and leave card 1 playing.
TEST(ExampleScripts, RunOnASimulatedCard) {
    for (const char* script : {"test.txt", "sequence.txt"}) {
        SCOPED_TRACE(script);
        // Directory and card are made anew for each script, so the second cannot pass on files or
        // card state left by the first.
        TempDirectory dir;
        // The scripts refer to their waveform files by relative name, so the whole examples folder
        // is copied next to them.
        for (const auto& entry : std::filesystem::directory_iterator(QVX_EXAMPLES_DIR)) {
            std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
        }
        // The poller looks for this fixed name, so the script under test has to be copied to it
        // before the tick.
        std::filesystem::copy_file(script, "qvx_cmd.txt");
        SimCards sim("Quorvex_E_SN00218_M2");
        Quorvex_GetNumCards();
        const auto result = qvx::cmd::CommandPoller().tick();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->outcome.error) << result->outcome.error->message;
        // Comparing with the file's own line count shows that the script ran to its end, without
        // fixing a number that would change whenever an example is edited.
        EXPECT_EQ(result->outcome.lines_run, result->outcome.lines);
        EXPECT_TRUE(sim.card(0).sequencer().running());
        EXPECT_EQ(sim.card(0).sequencer().soft_triggers(), 1u);
        EXPECT_GT(sim.card(0).memory().lane_streams(), 0u);
    }
}

}  // namespace
