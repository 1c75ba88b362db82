// Fuzz target: the segment table file reader. Whatever the bytes, the reader either loads a table
// or refuses the file and leaves the table as it was; a loaded table is written and read back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "waveforms/segment_table.h"
#include "waveforms/segment_table_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qvx::waves;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SegmentTable before = SegmentTable::initial();
    SegmentTable table = before;
    const TableReadResult result = parse_segment_table(bytes, table);
    if (!result.ok) {
        if (!(table == before) || result.error.empty()) std::abort();
        return 0;
    }
    SegmentTable again;
    if (!parse_segment_table(segment_table_xml(table), again).ok || !(again == table)) {
        std::abort();
    }
    return 0;
}
