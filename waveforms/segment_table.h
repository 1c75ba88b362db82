// The multi-segment table: seven waveform segments, each on a pair of rows, and the rules the
// operator's clicks and edits follow. The grid on the window only shows this table.
//
//   column 0 "Seg"    segment number on the "a" row, " " on the "b" row
//   column 1 "Ch"     "a" or "b"
//   column 2 "Enable" "x" when the segment is enabled
//   column 3 file     path of the segment's waveform text file
//   column 4 "Trig?"  "x" when the segment waits for a trigger; "-" on rows 1 and 2
//   column 5 loops    loop count of the segment as text
//
// Row 0 holds the titles. Segment k (1 to 7) owns rows 2k - 1 ("a") and 2k ("b"); only the "a"
// row is downloaded, the "b" row mirrors its marks and loop count. Marks are compared exactly:
// only "x" counts.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace qvx::waves {

inline constexpr int kTableColumns = 6;
inline constexpr int kTableRows = 15;
inline constexpr int kTableSegments = 7;

// Titles and widths (pixels) of the columns, shown in row 0 and kept in the table file's layout.
inline constexpr std::array<const char*, kTableColumns> kColumnTitles = {
    "Seg",    "Ch",
    "Enable", "Waveform File   (example: C:\\temp\\wfm1.txt)",
    "Trig?",  "Loop Cnt (0=inf)"};
inline constexpr std::array<int, kTableColumns> kColumnWidths = {40, 35, 58, 400, 56, 110};

enum TableColumn : int {
    kSegColumn = 0,
    kChColumn = 1,
    kEnableColumn = 2,
    kFileColumn = 3,
    kTrigColumn = 4,
    kLoopColumn = 5,
};

// What a click on a cell asks of the window.
enum class ClickAction {
    None,      // nothing changed
    Toggled,   // a mark and its partner's changed
    PickFile,  // the operator picks a file for this cell
};

class SegmentTable {
  public:
    // All cells empty.
    SegmentTable() = default;

    // The table as the window starts with it: titles, segment numbers, "a"/"b", loop counts "1",
    // "-" in Trig? of rows 1 and 2.
    static SegmentTable initial();

    static bool contains(int column, int row) {
        return column >= 0 && column < kTableColumns && row >= 0 && row < kTableRows;
    }

    // Empty for a cell outside the table; writes outside it are ignored.
    const std::string& cell(int column, int row) const;
    void set_cell(int column, int row, std::string text);

    // Every cell empty.
    void empty();

    // A click on cell (column, row): Enable and Trig? toggle the mark of the cell and its pair
    // partner (Trig? of rows 1 and 2 stays fixed); the file column of rows 1 to 14 asks for a file.
    ClickAction click(int column, int row);

    // Editing of a cell in `column` finished: the loop counts of the "a" rows are copied to their
    // "b" rows when it was the loop count column.
    void editing_done(int column);

    // The Clear button: rows 1 to 14 lose marks and files, get loop count "1" and "-" in Trig? of
    // rows 1 and 2. Seg and Ch stay.
    void clear_segments();

    friend bool operator==(const SegmentTable& a, const SegmentTable& b) {
        return a.cells_ == b.cells_;
    }

  private:
    // No brace initialiser: clang 14 crashes on one for nested arrays of strings.
    std::array<std::array<std::string, kTableRows>, kTableColumns> cells_;
};

// The "a" row of segment k (1 to 7) and the pair partner of a row.
constexpr int segment_row(int segment) {
    return 2 * segment - 1;
}
constexpr int pair_partner(int row) {
    return row % 2 == 1 ? row + 1 : row - 1;
}

// One enabled segment, in download order.
struct EnabledSegment {
    int segment = 0;         // 1 to 7
    std::string file;        // the "a" row's waveform file
    std::string loop_count;  // the "a" row's loop count text
    bool trig_wait = false;  // the "a" row's Trig? is "x"
};

// The enabled segments, packed: their order in the table, without gaps.
std::vector<EnabledSegment> enabled_segments(const SegmentTable& table);

}  // namespace qvx::waves
