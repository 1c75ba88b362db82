// The multi-segment table's rules: pair toggling, loop count mirroring, Clear, and which rows
// become the download's segments.
#include "waveforms/segment_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qvx::waves;

// Checks the table's rules by comparing whole tables: a case lists its differences from the
// initial table, runs one operation and compares the result with a second table built the same
// way, so unwanted changes elsewhere are caught too. Rows 1 to 14 form seven pairs of an a row and
// a b row, with row 0 as the title. Clicks and finished edits keep a pair's cells alike, while
// enabled_segments reads just the a rows.
struct Cell {
    int column;
    int row;
    std::string text;
};

// The table is taken by value, so the caller's stays as it is and calls can be nested. Later cells
// win over earlier ones for the same place.
SegmentTable with(SegmentTable table, const std::vector<Cell>& cells) {
    for (const Cell& c : cells) table.set_cell(c.column, c.row, c.text);
    return table;
}

TEST(SegmentTable, InitialContent) {
    const SegmentTable table = SegmentTable::initial();
    EXPECT_EQ(table.cell(kSegColumn, 0), "Seg");
    for (int c = 1; c < kTableColumns; ++c) EXPECT_EQ(table.cell(c, 0), "") << c;
    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        // Segment k has its a row at 2k - 1 and its b row right below: segment 1 uses rows 1 and
        // 2, segment 7 rows 13 and 14.
        const int a = 2 * k - 1;
        EXPECT_EQ(table.cell(kSegColumn, a), std::to_string(k));
        EXPECT_EQ(table.cell(kChColumn, a), "a");
        // A single blank, not an empty text; the two count as different cell contents.
        EXPECT_EQ(table.cell(kSegColumn, a + 1), " ");
        EXPECT_EQ(table.cell(kChColumn, a + 1), "b");
        for (int row : {a, a + 1}) {
            EXPECT_EQ(table.cell(kEnableColumn, row), "");
            EXPECT_EQ(table.cell(kFileColumn, row), "");
            // Segment 1 has a dash in place of a trigger mark, and the click cases below show that
            // it cannot be toggled.
            EXPECT_EQ(table.cell(kTrigColumn, row), row <= 2 ? "-" : "");
            EXPECT_EQ(table.cell(kLoopColumn, row), "1");
        }
    }
}

TEST(SegmentTable, Clicks) {
    const SegmentTable start = SegmentTable::initial();
    struct Case {
        const char* name;
        std::vector<Cell> before;  // changes to the initial table before the click
        int column, row;
        ClickAction action;
        std::vector<Cell> after;  // changes to `before` the click makes
    };
    // A click toggles the clicked cell and copies the result to its partner. With "x" in row 9 and
    // nothing in row 10, a click on row 10 gives "x" in both; toggling the two separately would
    // have cleared row 9. Only a lower case "x" counts as marked, so a click on "X" sets the mark
    // instead of removing it.
    const std::vector<Case> cases = {
        {"Enable on an a row marks the pair",
         {},
         kEnableColumn,
         5,
         ClickAction::Toggled,
         {{kEnableColumn, 5, "x"}, {kEnableColumn, 6, "x"}}},
        {"Enable on a marked b row clears the pair",
         {{kEnableColumn, 5, "x"}, {kEnableColumn, 6, "x"}},
         kEnableColumn,
         6,
         ClickAction::Toggled,
         {{kEnableColumn, 5, ""}, {kEnableColumn, 6, ""}}},
        {"partner follows the clicked cell",
         {{kEnableColumn, 9, "x"}},
         kEnableColumn,
         10,
         ClickAction::Toggled,
         {{kEnableColumn, 9, "x"}, {kEnableColumn, 10, "x"}}},
        {"an upper case X is no mark",
         {{kEnableColumn, 13, "X"}},
         kEnableColumn,
         13,
         ClickAction::Toggled,
         {{kEnableColumn, 13, "x"}, {kEnableColumn, 14, "x"}}},
        {"Trig? on row 1 is fixed", {}, kTrigColumn, 1, ClickAction::None, {}},
        {"Trig? on row 2 is fixed", {}, kTrigColumn, 2, ClickAction::None, {}},
        {"Trig? on row 3 marks rows 3 and 4",
         {},
         kTrigColumn,
         3,
         ClickAction::Toggled,
         {{kTrigColumn, 3, "x"}, {kTrigColumn, 4, "x"}}},
        {"Trig? on marked row 14",
         {{kTrigColumn, 13, "x"}, {kTrigColumn, 14, "x"}},
         kTrigColumn,
         14,
         ClickAction::Toggled,
         {{kTrigColumn, 13, ""}, {kTrigColumn, 14, ""}}},
        {"title row", {}, kEnableColumn, 0, ClickAction::None, {}},
        {"file column asks for a file", {}, kFileColumn, 4, ClickAction::PickFile, {}},
        {"file column of the title row", {}, kFileColumn, 0, ClickAction::None, {}},
        {"loop count column", {}, kLoopColumn, 3, ClickAction::None, {}},
        {"segment column", {}, kSegColumn, 3, ClickAction::None, {}},
        {"outside the table", {}, kEnableColumn, 15, ClickAction::None, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentTable table = with(start, c.before);
        EXPECT_EQ(table.click(c.column, c.row), c.action);
        // The expected table is the state before the click with the listed changes on top, so an
        // empty list means that the click must change nothing.
        EXPECT_EQ(table, with(with(start, c.before), c.after));
    }
}

TEST(SegmentTable, EditingDoneMirrorsLoopCounts) {
    // The a row wins: row 3's "7" replaces the "5" in row 4, and row 2's "9" gives way to the "1"
    // of row 1.
    SegmentTable table = with(SegmentTable::initial(), {{kLoopColumn, 3, "7"},
                                                        {kLoopColumn, 4, "5"},
                                                        {kLoopColumn, 13, "0"},
                                                        {kLoopColumn, 2, "9"}});
    SegmentTable other_column = table;
    // Finishing an edit in another column must leave the unequal loop counts alone.
    other_column.editing_done(kFileColumn);
    EXPECT_EQ(other_column, table);

    table.editing_done(kLoopColumn);
    const std::vector<std::string> expected = {"1", "1", "7", "7", "1", "1", "1",
                                               "1", "1", "1", "1", "1", "0", "0"};
    for (int row = 1; row < kTableRows; ++row) {
        // The list starts at row 1, hence the index row - 1.
        EXPECT_EQ(table.cell(kLoopColumn, row), expected[static_cast<std::size_t>(row - 1)]) << row;
    }
}

TEST(SegmentTable, ClearKeepsSegAndCh) {
    SegmentTable table = SegmentTable::initial();
    for (int row = 1; row < kTableRows; ++row) {
        table.set_cell(kEnableColumn, row, "x");
        table.set_cell(kFileColumn, row, "/data/w" + std::to_string(row) + ".txt");
        table.set_cell(kTrigColumn, row, "x");
        table.set_cell(kLoopColumn, row, "42");
    }
    // These two cells lie outside what Clear resets, the Seg column and the title row, so their
    // text has to survive.
    table.set_cell(kSegColumn, 3, "changed");
    table.set_cell(kLoopColumn, 0, "title");
    table.clear_segments();
    // The dashes must come back in rows 1 and 2 although the loop above had put marks there; the
    // other trigger cells end empty.
    EXPECT_EQ(table, with(SegmentTable::initial(), {{kSegColumn, 3, "changed"},
                                                    {kLoopColumn, 0, "title"},
                                                    {kTrigColumn, 1, "-"},
                                                    {kTrigColumn, 2, "-"}}));
}

TEST(SegmentTable, EnabledSegmentsArePacked) {
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        std::vector<EnabledSegment> expected;
    };
    // Expected values are segment number, file, loop count text and trigger flag. The loop count
    // is passed on as text, so a bad one is not noticed at this stage. A segment without a file is
    // still listed, as segment 3 shows: its a row 5 is marked while its file and trigger stand in
    // row 6 and are ignored.
    const std::vector<Case> cases = {
        {"none enabled", {{kFileColumn, 1, "/a.txt"}}, {}},
        {"segments 2 and 5",
         {{kEnableColumn, 3, "x"},
          {kEnableColumn, 4, "x"},
          {kFileColumn, 3, "/two.txt"},
          {kLoopColumn, 3, "3"},
          {kEnableColumn, 9, "x"},
          {kEnableColumn, 10, "x"},
          {kFileColumn, 9, "/five.txt"},
          {kTrigColumn, 9, "x"},
          {kLoopColumn, 9, "0"},
          {kFileColumn, 1, "/one-not-enabled.txt"}},
         {{2, "/two.txt", "3", false}, {5, "/five.txt", "0", true}}},
        {"only the a row counts",
         {{kEnableColumn, 4, "x"},         // b row marked alone: not enabled
          {kEnableColumn, 5, "x"},         // a row marked alone: enabled
          {kFileColumn, 6, "/b-row.txt"},  // b row's file: not read
          {kTrigColumn, 6, "x"},
          {kLoopColumn, 6, "9"}},
         {{3, "", "1", false}}},
        {"marks compare exactly",
         {{kEnableColumn, 1, "X"},
          {kEnableColumn, 7, " x"},
          {kEnableColumn, 13, "x"},
          {kTrigColumn, 13, "X"}},
         {{7, "", "1", false}}},
        {"Trig? of segment 1 is a dash", {{kEnableColumn, 1, "x"}}, {{1, "", "1", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = enabled_segments(with(SegmentTable::initial(), c.cells));
        // Stops here if the lengths differ, since the loop below indexes both lists.
        ASSERT_EQ(list.size(), c.expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].segment, c.expected[i].segment);
            EXPECT_EQ(list[i].file, c.expected[i].file);
            EXPECT_EQ(list[i].loop_count, c.expected[i].loop_count);
            EXPECT_EQ(list[i].trig_wait, c.expected[i].trig_wait);
        }
    }
}

TEST(SegmentTable, CellsOutsideAreEmptyAndNotWritten) {
    SegmentTable table;
    // Column 6 and row 15 are the first ones past the edge, as columns run from 0 to 5 and rows
    // from 0 to 14. Such writes are dropped without an error.
    table.set_cell(6, 1, "x");
    table.set_cell(0, 15, "x");
    table.set_cell(-1, 0, "x");
    EXPECT_EQ(table, SegmentTable());
    // Reading outside gives an empty text, so callers cannot tell such a cell from an empty one.
    EXPECT_EQ(table.cell(-1, -1), "");
    EXPECT_EQ(table.cell(kTableColumns, 0), "");
}

}  // namespace
