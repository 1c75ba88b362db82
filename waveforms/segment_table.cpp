/*
 * Holds the table as plain text cells and keeps the two rows of each segment in step. Clicks write
 * a mark to both rows at once, whereas loop counts are copied from the "a" row only when
 * editing_done is called. enabled_segments then reads the "a" rows alone, so a value that stands
 * only in a "b" row has no effect on it.
 */
#include "waveforms/segment_table.h"

#include <utility>

namespace qvx::waves {
namespace {

constexpr const char* kMark = "x";
constexpr const char* kFixedTrig = "-";
constexpr const char* kDefaultLoops = "1";

bool fixed_trig_row(int row) {
    return row == 1 || row == 2;
}

}  // namespace

SegmentTable SegmentTable::initial() {
    SegmentTable table;
    table.set_cell(kSegColumn, 0, "Seg");
    for (int segment = 1; segment <= kTableSegments; ++segment) {
        // Segment 3, for example, gets row 5 as its "a" row and row 6 as its "b" row.
        const int a = segment_row(segment);
        table.set_cell(kSegColumn, a, std::to_string(segment));
        table.set_cell(kChColumn, a, "a");
        table.set_cell(kSegColumn, a + 1, " ");
        table.set_cell(kChColumn, a + 1, "b");
    }
    for (int row = 1; row < kTableRows; ++row) table.set_cell(kLoopColumn, row, kDefaultLoops);
    table.set_cell(kTrigColumn, 1, kFixedTrig);
    table.set_cell(kTrigColumn, 2, kFixedTrig);
    return table;
}

const std::string& SegmentTable::cell(int column, int row) const {
    // Static, because the method returns a reference that must outlive the call.
    static const std::string kNone;
    if (!contains(column, row)) return kNone;
    return cells_[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)];
}

void SegmentTable::set_cell(int column, int row, std::string text) {
    if (!contains(column, row)) return;
    cells_[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)] = std::move(text);
}

void SegmentTable::empty() {
    cells_ = {};
}

ClickAction SegmentTable::click(int column, int row) {
    if (row < 1 || row >= kTableRows) return ClickAction::None;
    if (column == kEnableColumn || column == kTrigColumn) {
        if (column == kTrigColumn && fixed_trig_row(row)) return ClickAction::None;
        // The clicked cell alone decides the new mark and its partner takes the same one, even if
        // the two differed before. A click on row 6 with "x" there clears rows 6 and 5; any text
        // other than "x" turns into "x".
        const std::string mark = cell(column, row) == kMark ? "" : kMark;
        set_cell(column, row, mark);
        set_cell(column, pair_partner(row), mark);
        return ClickAction::Toggled;
    }
    if (column == kFileColumn) return ClickAction::PickFile;
    return ClickAction::None;
}

void SegmentTable::editing_done(int column) {
    if (column != kLoopColumn) return;
    // Only the column is known here, so all pairs are copied. With "3" in row 5 and "9" typed into
    // row 6, row 6 goes back to "3".
    for (int segment = 1; segment <= kTableSegments; ++segment) {
        const int a = segment_row(segment);
        set_cell(kLoopColumn, a + 1, cell(kLoopColumn, a));
    }
}

void SegmentTable::clear_segments() {
    // Starts at 1 to keep the titles in row 0.
    for (int row = 1; row < kTableRows; ++row) {
        set_cell(kEnableColumn, row, "");
        set_cell(kFileColumn, row, "");
        set_cell(kTrigColumn, row, fixed_trig_row(row) ? kFixedTrig : "");
        set_cell(kLoopColumn, row, kDefaultLoops);
    }
}

std::vector<EnabledSegment> enabled_segments(const SegmentTable& table) {
    std::vector<EnabledSegment> list;
    for (int segment = 1; segment <= kTableSegments; ++segment) {
        const int a = segment_row(segment);
        if (table.cell(kEnableColumn, a) != kMark) continue;
        // The texts are copied, so later edits of the table do not change the list. The loop count
        // goes along unchecked, as text.
        list.push_back({segment, table.cell(kFileColumn, a), table.cell(kLoopColumn, a),
                        table.cell(kTrigColumn, a) == kMark});
    }
    return list;
}

}  // namespace qvx::waves
