// The segment table file: an XML document with root CONFIG, every value addressed by a path whose
// last name is an attribute of the innermost element:
//
//   <CONFIG>
//     <grid version="3">
//       <saveoptions create="True" position="True" content="True"/>
//       <design columncount="6" rowcount="15" ...> columns, options </design>
//       <position topleftcol="0" topleftrow="1" col="5" row="3">
//         <selection left="5" top="3" right="5" bottom="3"/>
//       </position>
//       <content>
//         <cells cellcount="N">
//           <cell1 column="0" row="0" text="Seg"/> ... <cellN .../>
//         </cells>
//       </content>
//     </grid>
//   </CONFIG>
//
// Cells are written column by column, each column from row 0 down, and empty cells are left out.
// Reading applies the entries N down to 1; when saveoptions/create is "True" the table is emptied
// first, so that exactly the stored cells hold text. Elements and attributes the reader does not
// know are ignored, and so are the layout values (the table keeps its own shape), whatever
// program wrote them. A file without grid/version is not a table file.
//
// A file over 1 MiB, or with elements nested deeper than the format's seven levels, is refused
// before anything is built from it. A read never changes the table unless the whole file was read;
// a write replaces the file atomically, so a failed write leaves the old file as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "waveforms/segment_table.h"

namespace qvx::waves {

// The grid's scroll position and current cell, kept in the file's position section.
struct TablePosition {
    int top_left_column = 0;
    int top_left_row = 1;
    int column = 0;
    int row = 1;

    friend bool operator==(const TablePosition&, const TablePosition&) = default;
};

struct TableReadResult {
    bool ok = false;
    std::string error;                      // why the file was refused
    std::optional<TablePosition> position;  // when the file's position section is valid

    explicit operator bool() const { return ok; }
};

// The file's bytes for this table.
std::string segment_table_xml(const SegmentTable& table, const TablePosition& position = {});

// Reads a table file's bytes into `table`; on failure `table` is unchanged.
TableReadResult parse_segment_table(std::string_view bytes, SegmentTable& table);

// Reads the file at `path` (UTF-8) into `table`; on failure `table` is unchanged.
TableReadResult read_segment_table_file(const std::string& path, SegmentTable& table);

// Writes the table to `path` through a temporary file in the same folder renamed over it.
// Returns the error text, or nothing on success.
std::optional<std::string> write_segment_table_file(const std::string& path,
                                                    const SegmentTable& table,
                                                    const TablePosition& position = {});

}  // namespace qvx::waves
