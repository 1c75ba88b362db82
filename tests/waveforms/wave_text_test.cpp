// The waveform text reader: integer notation, line endings, limits, error texts, and the file
// reader's piecewise conversion (which must give what the whole text gives).
#include "waveforms/wave_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvx::waves {
namespace {

namespace fs = std::filesystem;

// Blanks or tabs may lead but not follow, a single sign stands before the prefix, and "$", "x" or
// "0x" mark hexadecimal, "%" binary and "&" octal. A plain leading zero stays decimal: "0017" is
// 17 and "08" is 8, while "&17" gives 1 * 8 + 7 = 15.
TEST(ParseInteger, Notation) {
    struct Case {
        std::string text;
        // nullopt marks a text that must be refused. Values past 32 signed bits are among them in
        // hexadecimal too: "$FFFFFFFF" is not read as -1, while "-$80000000" is the lowest value
        // taken.
        std::optional<std::int64_t> expected;
    } const cases[] = {
        {"0", 0},
        {"2047", 2047},
        {"  2047", 2047},
        {"\t \t2047", 2047},
        {"+5", 5},
        {"-1", -1},
        {"$7FF", 2047},
        {"$7ff", 2047},
        {"x7FF", 2047},
        {"X7ff", 2047},
        {"0x7FF", 2047},
        {"0X7FF", 2047},
        {"-$10", -16},
        {"%101", 5},
        {"&17", 15},
        {"0017", 17},
        {"08", 8},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"$7FFFFFFF", 2147483647},
        {"-$80000000", -2147483648LL},
        {"000000000000000000000000000001", 1},
        // Not integers.
        {"", std::nullopt},
        {" ", std::nullopt},
        {"2047 ", std::nullopt},
        {"2047\t", std::nullopt},
        {"20 47", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"$-10", std::nullopt},
        {"%102", std::nullopt},
        {"&8", std::nullopt},
        {"12A", std::nullopt},
        {"1.0", std::nullopt},
        {"\v5", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$FFFFFFFF", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {std::string("5\0", 2), std::nullopt},
    };
    // The last case passes an explicit length of 2, because the literal alone would end at its NUL
    // and test a plain "5".
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(parse_integer(c.text), c.expected);
    }
}

// Without last_break the text ends right after "4095", which must still count as the 16th line.
std::string sixteen_lines(std::string_view eol, bool last_break = true) {
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += std::to_string(i * 273);  // 0 .. 4095
        if (i < 15 || last_break) text += eol;
    }
    return text;
}

// The samples sixteen_lines must convert to. The step of 273 also stands in with_line and in the
// "mixed ends" text, so a new step has to go into all of them.
std::vector<std::uint16_t> ramp16() {
    std::vector<std::uint16_t> v;
    for (int i = 0; i < 16; ++i) v.push_back(static_cast<std::uint16_t>(i * 273));
    return v;
}

// The parts of a ReadResult that the table tests compare, together with the samples, which
// parse_wave_text leaves in the caller's buffer.
struct Outcome {
    ReadOutcome outcome;
    std::size_t lines;
    std::string message;
    std::vector<std::uint16_t> samples;
};

// Runs parse_wave_text on a buffer of its own. A room of 0 stands for limits.max_lines places;
// another value sets the size, which must then cover the lines to be converted.
Outcome parse(std::string_view text, const ReaderLimits& limits, LineSelection selection = {},
              std::size_t room = 0) {
    // A place counted as a sample but not written shows up as 0xDEAD in the comparison.
    std::vector<std::uint16_t> out(room ? room : limits.max_lines, 0xDEAD);
    const ReadResult r = parse_wave_text(text, limits, out, selection);
    // Cut to the samples reported, or to none after a failure, so failing cases expect an empty
    // list whatever was converted before the error.
    out.resize(r.ok() ? r.samples : 0);
    return {r.outcome, r.lines, r.message, out};
}

TEST(WaveText, LoadFileCases) {
    // A 16-line file whose line `k` is replaced.
    auto with_line = [](int k, const std::string& line) {
        // k counts from 0. The text ends in a line break, so anything appended to it starts a 17th
        // line.
        std::string text;
        for (int i = 0; i < 16; ++i) text += (i == k ? line : std::to_string(i * 273)) + "\n";
        return text;
    };
    std::vector<std::uint16_t> ramp_7ff = ramp16();
    ramp_7ff[3] = 2047;
    std::vector<std::uint16_t> ramp_high = ramp16();
    // Values above 4095 pass unchanged: the range check is for 16 bits, so 65535 is the last value
    // taken and 65536 the first refused.
    ramp_high[0] = 4096;
    ramp_high[15] = 65535;

    // A number that fits 32 signed bits but not a sample, such as 123456789 or -1, is a
    // RangeError. One beyond 32 bits, such as 4294967296, is no integer at all and is quoted in
    // the message.
    struct Case {
        std::string name;
        std::string text;
        ReadOutcome outcome;
        std::string message;
        std::vector<std::uint16_t> samples;
    } const cases[] = {
        {"LF", sixteen_lines("\n"), ReadOutcome::Ok, "", ramp16()},
        {"CR LF", sixteen_lines("\r\n"), ReadOutcome::Ok, "", ramp16()},
        {"CR", sixteen_lines("\r"), ReadOutcome::Ok, "", ramp16()},
        {"no last break", sixteen_lines("\n", false), ReadOutcome::Ok, "", ramp16()},
        {"CR no last break", sixteen_lines("\r", false), ReadOutcome::Ok, "", ramp16()},
        {"mixed ends",
         "0\n273\r546\r\n819\n1092\r1365\r\n1638\n1911\n2184\n2457\n2730\n3003\n"
         "3276\n3549\n3822\n4095",
         ReadOutcome::Ok, "", ramp16()},
        {"blank before", with_line(3, " 2047"), ReadOutcome::Ok, "", ramp_7ff},
        {"tab before", with_line(3, "\t2047"), ReadOutcome::Ok, "", ramp_7ff},
        {"hex $7FF", with_line(3, "$7FF"), ReadOutcome::Ok, "", ramp_7ff},
        {"4096 and 65535",
         [] {
             std::string t = "4096\n";
             for (int i = 1; i < 15; ++i) t += std::to_string(i * 273) + "\n";
             return t + "65535\n";
         }(),
         ReadOutcome::Ok, "", ramp_high},
        {"blank after",
         with_line(3, "2047 "),
         ReadOutcome::InvalidInteger,
         "\"2047 \" is an invalid integer",
         {}},
        {"empty line",
         with_line(7, ""),
         ReadOutcome::InvalidInteger,
         "\"\" is an invalid integer",
         {}},
        {"65536", with_line(2, "65536"), ReadOutcome::RangeError, "Range check error", {}},
        {"-1", with_line(2, "-1"), ReadOutcome::RangeError, "Range check error", {}},
        {"9 digits", with_line(2, "123456789"), ReadOutcome::RangeError, "Range check error", {}},
        {"first error counts",
         with_line(2, "-1").replace(0, 1, "q"),
         ReadOutcome::InvalidInteger,
         "\"q\" is an invalid integer",
         {}},
        {"beyond 32 bits",
         with_line(5, "4294967296"),
         ReadOutcome::InvalidInteger,
         "\"4294967296\" is an invalid integer",
         {}},
        {"255 characters", with_line(4, std::string(251, ' ') + "2047"), ReadOutcome::Ok, "",
         [] {
             // 251 blanks and 4 digits make 255 characters, the longest line that converts. The
             // next case has one blank more and is refused, although its number is the same.
             auto v = ramp16();
             v[4] = 2047;
             return v;
         }()},
        {"256 characters",
         with_line(4, std::string(252, ' ') + "2047"),
         ReadOutcome::InvalidInteger,
         "\"" + std::string(252, ' ') + "2047\" is an invalid integer",
         {}},
        {"extra empty line at end",
         sixteen_lines("\n") + "\n",
         ReadOutcome::LineCountRefused,
         "",
         {}},
        {"15 lines",
         "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n",
         ReadOutcome::LineCountRefused,
         "",
         {}},
        {"17 lines", sixteen_lines("\n") + "4\n", ReadOutcome::LineCountRefused, "", {}},
        {"17 lines, bad text", with_line(0, "junk") + "x", ReadOutcome::LineCountRefused, "", {}},
        {"empty file", "", ReadOutcome::LineCountRefused, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = parse(c.text, kLoadFileLimits);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.samples, c.samples);
    }
}

// Multiples of 16 from 16 to 8'388'608 are accepted. 8'388'592 is one step of 16 below the upper
// limit, 8'388'624 one step above it.
TEST(WaveText, LineCountLimitsOfTheLoadFileReader) {
    struct Case {
        std::size_t lines;
        bool accepted;
    } const cases[] = {
        {16, true},        {32, true}, {8'388'608, true},  {8'388'624, false},
        {8'388'592, true}, {0, false}, {8'388'609, false}, {8'388'608 + 16 * 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string text;
        text.reserve(c.lines * 2);
        for (std::size_t i = 0; i < c.lines; ++i) text += "7\n";
        // As many places as the highest accepted count, so that no count within the limits is
        // refused for want of room.
        std::vector<std::uint16_t> out(8'388'608);
        const ReadResult r = parse_wave_text(text, kLoadFileLimits, out);
        // The count has to be complete for a refused text as well, not stop at the limit.
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.outcome, c.accepted ? ReadOutcome::Ok : ReadOutcome::LineCountRefused);
        if (c.accepted) {
            EXPECT_EQ(r.samples, c.lines);
        }
    }
}

// kSegmentTableLimits takes a single line but no empty file, and checks the range.
// kCommandFileLimits takes an empty file and keeps the low 16 bits instead: -1 becomes 0xFFFF and
// $12345 becomes 0x2345.
TEST(WaveText, OtherReadersLimitsAndValues) {
    struct Case {
        std::string name;
        std::string text;
        ReaderLimits limits;
        // The number of lines wanted, and whether all of them must exist. Of 3 lines, {9, false}
        // gives 3 samples, while {9, true} fails at index 3, the first missing line counted from
        // 0. Lines after the selection are not converted, so "bad" on the fourth line does not
        // disturb {2, false}.
        LineSelection selection;
        ReadOutcome outcome;
        std::string message;
        std::vector<std::uint16_t> samples;
    } const cases[] = {
        {"table: one line", "5", kSegmentTableLimits, {}, ReadOutcome::Ok, "", {5}},
        {"table: empty file", "", kSegmentTableLimits, {}, ReadOutcome::LineCountRefused, "", {}},
        {"table: range",
         "5\n70000\n",
         kSegmentTableLimits,
         {},
         ReadOutcome::RangeError,
         "Range check error",
         {}},
        {"command: low 16 bits",
         "-1\n65536\n$12345\n70000",
         kCommandFileLimits,
         {},
         ReadOutcome::Ok,
         "",
         {0xFFFF, 0, 0x2345, 70000 & 0xFFFF}},
        {"command: empty file", "", kCommandFileLimits, {}, ReadOutcome::Ok, "", {}},
        {"command: invalid",
         "1\nabc\n",
         kCommandFileLimits,
         {},
         ReadOutcome::InvalidInteger,
         "\"abc\" is an invalid integer",
         {}},
        {"first 2 lines",
         "1\n2\n3\nbad\n",
         kCommandFileLimits,
         {2, false},
         ReadOutcome::Ok,
         "",
         {1, 2}},
        {"first 9 clamped",
         "1\n2\n3\n",
         kCommandFileLimits,
         {9, false},
         ReadOutcome::Ok,
         "",
         {1, 2, 3}},
        {"first 9 of 3 is the list error",
         "1\n2\n3\n",
         kCommandFileLimits,
         {9, true},
         ReadOutcome::TooFewLines,
         "List index (3) out of bounds",
         {}},
        {"bad line before the missing ones",
         "1\nbad\n",
         kCommandFileLimits,
         {9, true},
         ReadOutcome::InvalidInteger,
         "\"bad\" is an invalid integer",
         {}},
        {"first 0", "1\n", kCommandFileLimits, {0, true}, ReadOutcome::Ok, "", {}},
        {"more than the limit",
         "1\n",
         kCommandFileLimits,
         {8'388'609, true},
         ReadOutcome::LineCountRefused,
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 64 places are enough for the lines converted here and spare a buffer of max_lines for
        // each case.
        const Outcome got = parse(c.text, c.limits, c.selection, 64);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.samples, c.samples);
    }
}

// The size of the output is a limit of its own: 5 lines for 3 places are refused, not cut to 3
// samples, and the count of 5 is still reported.
TEST(WaveText, NothingWrittenBeyondTheOutput) {
    std::vector<std::uint16_t> out(20, 0xBEEF);
    const ReadResult r =
        parse_wave_text("1\n2\n3\n4\n5\n", kCommandFileLimits, std::span(out).first(3));
    EXPECT_EQ(r.outcome, ReadOutcome::LineCountRefused);
    EXPECT_EQ(r.lines, 5u);
    // The 17 places behind the span act as a guard. What the first 3 hold after the refusal is
    // left open.
    for (std::size_t i = 3; i < out.size(); ++i) EXPECT_EQ(out[i], 0xBEEF) << i;
}

// Only the first 1024 of the 5000 digits are quoted, with "..." inside the quotes. The
// 256-character line in LoadFileCases is quoted whole.
TEST(WaveText, LongLineIsQuotedCut) {
    const std::string line(5000, '7');
    const Outcome got = parse(line + "\n1", kCommandFileLimits, {}, 4);
    EXPECT_EQ(got.outcome, ReadOutcome::InvalidInteger);
    EXPECT_EQ(got.message, "\"" + std::string(1024, '7') + "...\" is an invalid integer");
}

// Gives each test a fresh directory, removed with its contents afterwards, so that file names can
// repeat between tests.
class WaveFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qvx_wave_XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, hence the writable string. TearDown
        // runs after a failed SetUp too; dir_ is then still empty and remove_all removes nothing.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when its path is returned. A file of the same name is replaced, which
        // PiecesGiveWhatTheWholeTextGives relies on.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    fs::path dir_;
};

TEST_F(WaveFile, ReadsLikeTheText) {
    const std::string path = write("wave 1.txt", sixteen_lines("\r\n", false));
    std::vector<std::uint16_t> out(kLoadFileLimits.max_lines);
    const ReadResult r = read_wave_file(path, kLoadFileLimits, out);
    // Fatal checks, since the comparison below makes sense only with 16 converted samples.
    ASSERT_EQ(r.outcome, ReadOutcome::Ok);
    ASSERT_EQ(r.samples, 16u);
    EXPECT_EQ(std::vector(out.begin(), out.begin() + 16), ramp16());
}

TEST_F(WaveFile, CannotOpen) {
    std::vector<std::uint16_t> out(16);
    const std::string missing = (dir_ / "missing.txt").string();
    // A directory can be opened read-only on POSIX, yet it must end in the same outcome and text
    // as a missing file.
    for (const std::string& path : {missing, dir_.string()}) {
        SCOPED_TRACE(path);
        const ReadResult r = read_wave_file(path, kSegmentTableLimits, out);
        EXPECT_EQ(r.outcome, ReadOutcome::CannotOpen);
        EXPECT_EQ(r.message, "Unable to open file \"" + path + "\"");
    }
}

// Only regular files are read, a symlink to one included; a device or a FIFO is refused at once
// (the open does not wait for a writer, and /dev/zero would never end).
TEST_F(WaveFile, OnlyRegularFilesAreRead) {
    std::vector<std::uint16_t> out(kCommandFileLimits.max_lines);
    const std::string fifo = (dir_ / "pipe").string();
    // Fatal, because without the FIFO its path would simply be missing, and the CannotOpen
    // expected below would prove nothing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // kCommandFileLimits accepts an empty file, so /dev/null read as a file would give Ok;
        // only a check of the file's kind gives CannotOpen.
        const ReadResult r = read_wave_file(path, kCommandFileLimits, out);
        EXPECT_EQ(r.outcome, ReadOutcome::CannotOpen);
        EXPECT_EQ(r.message, "Unable to open file \"" + path + "\"");
    }
    const std::string target = write("wave.txt", sixteen_lines("\n", false));
    const fs::path link = dir_ / "link";
    fs::create_symlink(target, link);
    const ReadResult r = read_wave_file(link.string(), kLoadFileLimits, out);
    ASSERT_EQ(r.outcome, ReadOutcome::Ok);
    EXPECT_EQ(std::vector(out.begin(), out.begin() + 16), ramp16());
}

// The read ends where the largest file the reader could accept must have ended: the lines taken,
// 257 bytes each at most, and the start of one line more. What follows is not read.
TEST_F(WaveFile, ReadStopsWhereNoValidFileGoesOn) {
    const std::string path =
        write("wave.txt", sixteen_lines("\n", true) + std::string(1 << 20, '\n'));
    std::vector<std::uint16_t> out(kCommandFileLimits.max_lines);
    // The bound for 16 lines is 17 * 257 = 4369 bytes, 257 being 255 characters and CR LF. A byte
    // ends at most one line, and an unfinished last line can add one more, hence the + 1 below.
    const ReadResult some = read_wave_file(path, kCommandFileLimits, out, LineSelection{16, false});
    ASSERT_EQ(some.outcome, ReadOutcome::Ok);
    EXPECT_EQ(some.samples, 16u);
    EXPECT_EQ(std::vector(out.begin(), out.begin() + 16), ramp16());
    EXPECT_GT(some.lines, 16u);              // a longer file all the same
    EXPECT_LE(some.lines, 17u * 257u + 1u);  // but not all of its 1 Mi lines were read
    // A line longer than any valid line, past the bound, reads as far as the bound: the message
    // quotes what was read, cut.
    const std::string huge = write("huge.txt", std::string(20'000, '7'));
    // Even 4 lines of 257 bytes make 1028, enough to fill the quote of 1024 characters. The bad
    // first line is reported before the three missing ones, and as no break was read, it is the
    // only line counted.
    const ReadResult cut = read_wave_file(huge, kCommandFileLimits, out, LineSelection{4, true});
    EXPECT_EQ(cut.outcome, ReadOutcome::InvalidInteger);
    EXPECT_EQ(cut.message, "\"" + std::string(1024, '7') + "...\" is an invalid integer");
    EXPECT_EQ(cut.lines, 1u);
}

// The file is converted through a buffer of 1 MiB: every line feature placed across that
// boundary must read as the whole text does.
TEST_F(WaveFile, PiecesGiveWhatTheWholeTextGives) {
    // Has to equal the reader's buffer size. With another size there this test would still pass,
    // but the features would no longer lie on the boundary.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    // Besides the breaks, these cover lines of 301, 255 and 256 characters, the last two on either
    // side of the length limit, and a line longer than a whole piece. The feature without a final
    // break runs on into the "3" that follows it.
    const std::string features[] = {"\r\n",
                                    "\r",
                                    "\n\n",
                                    "\r\r\n",
                                    "\n" + std::string(300, ' ') + "7\n",
                                    "\n" + std::string(254, ' ') + "7\n",
                                    "\n" + std::string(255, ' ') + "7\n",
                                    "\n12345\n",
                                    "\n  $FFF\r\n",
                                    "\n" + std::string(kPiece + 10, '8') + "\n",
                                    "\n" + std::string(kPiece + 10, '8')};
    // The filler alone has about 524'288 lines. The first reader has room for all of them and
    // converts; the second, with 10 places, exercises the path where the text has far more lines
    // than fit.
    struct Limits {
        ReaderLimits limits;
        std::size_t room;
    } const readers[] = {{ReaderLimits{0, 600'000, 1, SampleValues::Low16}, 600'000},
                         {ReaderLimits{0, 10, 1, SampleValues::Low16}, 10}};
    std::string filler;
    // Two bytes a line make kPiece + 8 bytes, enough for the longest cut of kPiece + 3.
    for (std::size_t i = 0; i < kPiece / 2 + 4; ++i) filler += "1\n";
    std::vector<std::uint16_t> whole;
    std::vector<std::uint16_t> piecewise;
    for (const auto& feature : features) {
        // With shift -1 and "\r\n", the CR is the last byte of the first piece and the LF the
        // first of the second, and they must still make one break. Odd shifts cut the filler after
        // a "1", so the feature continues that line; even ones cut after its break.
        for (int shift = -3; shift <= 3; ++shift) {
            // "1\n" lines up to the boundary, then the feature, then a few lines.
            const std::size_t at = kPiece + shift;
            std::string text = filler.substr(0, at);
            text += feature;
            text += "3\n4";
            const std::string path = write("pieces.txt", text);
            for (const auto& reader : readers) {
                // All lines, or a count that ends about 3 lines past the filler, so that the
                // selection stops in or near the feature.
                for (const LineSelection selection :
                     {LineSelection{}, LineSelection{at / 2 + 3, false}}) {
                    // Both buffers are refilled each round; otherwise samples left from the round
                    // before could hide a place that was not written.
                    whole.assign(reader.room, 0xAAAA);
                    piecewise.assign(reader.room, 0xAAAA);
                    const ReadResult a = parse_wave_text(text, reader.limits, whole, selection);
                    const ReadResult b = read_wave_file(path, reader.limits, piecewise, selection);
                    SCOPED_TRACE(testing::Message() << "feature " << &feature - features
                                                    << " shift " << shift << " room " << reader.room
                                                    << " count " << selection.count.has_value());
                    EXPECT_EQ(a.outcome, b.outcome);
                    EXPECT_EQ(a.lines, b.lines);
                    EXPECT_EQ(a.samples, b.samples);
                    EXPECT_EQ(a.error_line, b.error_line);
                    EXPECT_EQ(a.message, b.message);
                    // Compared only after Ok, so what a failed read leaves in the buffers is left
                    // open.
                    if (a.ok()) {
                        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + a.samples,
                                               piecewise.begin()));
                    }
                }
            }
        }
    }
}

TEST_F(WaveFile, LineCountsAcrossPieces) {
    // Lines counted without conversion (beyond the limit) across pieces, with CR LF split.
    std::string text;
    // Each line takes 3 bytes, 2'100'000 in all, so the text spans more than two pieces. 233'334
    // of the lines end in CR LF; counting those breaks twice would give 933'334.
    for (int i = 0; i < 700'000; ++i) text += (i % 3 == 0) ? "1\r\n" : "22\r";
    const std::string path = write("count.txt", text);
    std::vector<std::uint16_t> out(16);
    // 700'000 is 43'750 * 16 and below the upper limit, so it is the 16 places of out that cause
    // the refusal.
    const ReadResult r = read_wave_file(path, kLoadFileLimits, out);
    EXPECT_EQ(r.outcome, ReadOutcome::LineCountRefused);
    EXPECT_EQ(r.lines, 700'000u);
}

}  // namespace
}  // namespace qvx::waves
