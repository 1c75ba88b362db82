// What "Download Segments" sends: the enabled segments of the table, packed, each read from its
// waveform text file into a store slot of its own, as the driver's segment records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/quorvex_api.h"
#include "waveforms/segment_table.h"

namespace qvx::waves {

// Samples one segment file may hold.
inline constexpr std::size_t kSegmentSlotSamples = 1'048'576;

// The sample store: one slot of kSegmentSlotSamples words per segment. A slot is allocated when it
// is first used and kept, with its samples, for the life of the store.
class SegmentStore {
  public:
    std::span<std::uint16_t> slot(std::size_t index);

  private:
    std::array<std::unique_ptr<std::uint16_t[]>, kTableSegments> slots_;
};

// An error that ends the download: its text is the one the operator sees.
class SegmentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The records of the enabled segments, in table order without gaps. A segment whose file does not
// exist is counted with an empty record (no samples, loop count 0, no trigger wait). The records
// point into `store`. Throws SegmentError for a file that cannot be read or converted (empty, more
// than kSegmentSlotSamples lines, a line that is no integer, a value outside 0..65535) and for a
// loop count that is no integer or lies outside 0..65535; nothing is kept of the records then.
std::vector<TSegment> segment_records(const SegmentTable& table, SegmentStore& store);

}  // namespace qvx::waves
