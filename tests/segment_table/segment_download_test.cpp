// The records "Download Segments" builds from the table: packing, files read into their own store
// slots, missing files, and the errors that end a download.
#include "waveforms/segment_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "waveforms/wave_text.h"

namespace {

using namespace qvx::waves;
namespace fs = std::filesystem;

// Writes small sample files into a temporary folder, points the segments of an initial table at
// them and checks the records that segment_records builds. A record refers to its samples by an
// address inside the store, so the store has to stay alive while the records are inspected.
// Records and slots are numbered by the order of the enabled segments, not by segment number. Bad
// contents or a bad loop count end the call with a SegmentError, while an absent file gives a
// zeroed record.
class SegmentDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvx_segments_XXXXXX";
        // mkdtemp replaces the X characters in place, which is why the pattern is a writable
        // array. If it fails, the test body is skipped but TearDown still runs, with dir_ empty.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the bytes are on file
        // before the path is handed out. Binary mode keeps CR LF as given.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Segment k enabled with this file, loop count and trigger mark.
    static void enable(SegmentTable& table, int segment, const std::string& path,
                       const std::string& loops = "1", bool trig = false) {
        // Only the a row is filled, for example row 3 for segment 2; the b row keeps its initial
        // text, so these tests also show that the a row alone enables a segment.
        const int a = segment_row(segment);
        table.set_cell(kEnableColumn, a, "x");
        table.set_cell(kFileColumn, a, path);
        table.set_cell(kLoopColumn, a, loops);
        table.set_cell(kTrigColumn, a, trig ? "x" : "");
    }

    static std::vector<std::uint16_t> samples(const TSegment& record) {
        // Samples is an address held as an integer and NumSamples counts 16-bit values, not bytes.
        // A zeroed record gives an empty range.
        const auto* first = reinterpret_cast<const std::uint16_t*>(record.Samples);
        return {first, first + record.NumSamples};
    }

    fs::path dir_;
};

TEST_F(SegmentDownload, EnabledSegmentsArePackedIntoSlots) {
    SegmentTable table = SegmentTable::initial();
    enable(table, 2, file("two.txt", "1\n2\n3\n"), "4", true);
    // A dollar sign marks hexadecimal, so $FFF is 4095; the leading blank and the CR LF endings
    // must be accepted too. A loop count of 0 is valid.
    enable(table, 5, file("five.txt", "$FFF\r\n 0\r\n"), "0");
    table.set_cell(kFileColumn, 4, file("b-row.txt", "9\n"));  // segment 2's b row: not read
    table.set_cell(kFileColumn, 1, file("one.txt", "7\n"));    // segment 1 not enabled
    SegmentStore store;

    const std::vector<TSegment> records = segment_records(table, store);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(samples(records[0]), (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(records[0].Loops, 4u);
    EXPECT_EQ(records[0].TrigWait, 1u);
    EXPECT_EQ(records[0].Samples, reinterpret_cast<std::uintptr_t>(store.slot(0).data()));
    EXPECT_EQ(samples(records[1]), (std::vector<std::uint16_t>{0xFFF, 0}));
    EXPECT_EQ(records[1].Loops, 0u);
    EXPECT_EQ(records[1].TrigWait, 0u);
    // Segment 5 is the second enabled one, so it uses slot 1: unused segments leave no gap.
    EXPECT_EQ(records[1].Samples, reinterpret_cast<std::uintptr_t>(store.slot(1).data()));
}

TEST_F(SegmentDownload, NoneEnabledMakesNoRecords) {
    SegmentTable table = SegmentTable::initial();
    table.set_cell(kFileColumn, 1, file("one.txt", "7\n"));
    SegmentStore store;
    EXPECT_TRUE(segment_records(table, store).empty());
}

TEST_F(SegmentDownload, MissingFileCountsWithAnEmptyRecord) {
    SegmentTable table = SegmentTable::initial();
    // The loop text would be an error with a readable file. No exception here means that a missing
    // file settles the record before its loop count is converted, and the trigger mark is dropped
    // as well.
    enable(table, 1, (dir_ / "absent.txt").string(), "not even a number", true);
    enable(table, 2, "");
    enable(table, 3, dir_.string());  // a folder is no file
    enable(table, 4, file("four.txt", "5\n"), "2");
    SegmentStore store;
    const std::vector<TSegment> records = segment_records(table, store);
    ASSERT_EQ(records.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].Samples, 0u);
        EXPECT_EQ(records[i].NumSamples, 0u);
        EXPECT_EQ(records[i].Loops, 0u);
        EXPECT_EQ(records[i].TrigWait, 0u);
    }
    // The fourth record takes the fourth slot.
    EXPECT_EQ(records[3].Samples, reinterpret_cast<std::uintptr_t>(store.slot(3).data()));
    EXPECT_EQ(samples(records[3]), std::vector<std::uint16_t>{5});
}

TEST_F(SegmentDownload, LargestFileFillsItsSlot) {
    std::string text;
    // Odd indices write 4095, so the last line is 4095 when the slot size is even, which the check
    // of back() relies on.
    for (std::size_t i = 0; i < kSegmentSlotSamples; ++i) text += i % 2 ? "4095\n" : "0\n";
    SegmentTable table = SegmentTable::initial();
    enable(table, 7, file("full.txt", text));
    SegmentStore store;
    const std::vector<TSegment> records = segment_records(table, store);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].NumSamples, kSegmentSlotSamples);
    EXPECT_EQ(samples(records[0]).back(), 4095);
}

TEST_F(SegmentDownload, ErrorsEndTheDownload) {
    std::string too_long;
    // The <= adds one line more than a slot holds, the smallest file that must be refused.
    for (std::size_t i = 0; i <= kSegmentSlotSamples; ++i) too_long += "1\n";
    struct Case {
        const char* name;
        std::string contents;
        std::string loops;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty file", "", "1", "Range check error"},
        {"more lines than a slot", too_long, "1", "Range check error"},
        {"not an integer", "1\n12a\n3\n", "1", "\"12a\" is an invalid integer"},
        {"empty line", "1\n\n3\n", "1", "\"\" is an invalid integer"},
        {"above 65535", "1\n65536\n", "1", "Range check error"},
        {"negative", "-1\n", "1", "Range check error"},
        {"loop count not an integer", "1\n", "1x", "\"1x\" is an invalid integer"},
        {"empty loop count", "1\n", "", "\"\" is an invalid integer"},
        {"loop count above 65535", "1\n", "65536", "Range check error"},
        {"negative loop count", "1\n", "-1", "Range check error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentTable table = SegmentTable::initial();
        // Segment 1 is valid, so the error arises at the second record and must still end the
        // whole call rather than return the first one.
        enable(table, 1, file("good.txt", "1\n2\n"));
        enable(table, 3, file("bad.txt", c.contents), c.loops);
        SegmentStore store;
        try {
            segment_records(table, store);
            // Reached only if nothing was thrown; an exception of another type is not caught here
            // and fails the test through the framework.
            ADD_FAILURE() << "no error";
        } catch (const SegmentError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(SegmentDownloadText, IntegerText) {
    EXPECT_EQ(integer_of_text("2047"), 2047);
    EXPECT_EQ(integer_of_text("  $7FF"), 2047);
    EXPECT_EQ(integer_of_text("-5"), -5);
    // Blanks are accepted in front of a number but not inside or after it. 4294967296 is 2 to the
    // power 32, one more than 32 bits can hold.
    for (const char* bad : {"", "20 47", "2047 ", "abc", "4294967296"}) {
        SCOPED_TRACE(bad);
        try {
            integer_of_text(bad);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()),
                      "\"" + std::string(bad) + "\" is an invalid integer");
        }
    }
}

}  // namespace
