/*
 * Builds the driver's segment records in one pass over the enabled segments: read the file into a
 * store slot, check the loop count, then point a record at the samples. A SegmentError thrown on
 * the way drops the records built so far, but samples already read stay in the store.
 */
#include "waveforms/segment_download.h"

#include <stdexcept>

#include "driver/accessors.h"
#include "waveforms/regular_file.h"
#include "waveforms/wave_text.h"

namespace qvx::waves {
namespace {

// A loop count text; a text that is no integer ends the download with the conversion error.
std::int32_t loop_count_of(std::string_view text) {
    try {
        return integer_of_text(text);
    } catch (const std::invalid_argument& error) {
        throw SegmentError(error.what());
    }
}

}  // namespace

std::span<std::uint16_t> SegmentStore::slot(std::size_t index) {
    // An index of kTableSegments or more makes at() throw std::out_of_range.
    auto& words = slots_.at(index);
    if (!words) words = std::make_unique<std::uint16_t[]>(kSegmentSlotSamples);
    return {words.get(), kSegmentSlotSamples};
}

std::vector<TSegment> segment_records(const SegmentTable& table, SegmentStore& store) {
    std::vector<TSegment> records;
    for (const EnabledSegment& segment : enabled_segments(table)) {
        TSegment record{};
        if (file_exists(segment.file)) {
            // The slot is the record's position, not the segment number. With segments 2, 5 and 7
            // enabled and the file of 5 missing, slots 0 and 2 are filled and slot 1 is left
            // alone. A second call with the same store overwrites the samples that earlier records
            // point to.
            const std::span<std::uint16_t> slot = store.slot(records.size());
            const ReadResult read = read_wave_file(segment.file, kSegmentTableLimits, slot);
            if (read.outcome == ReadOutcome::LineCountRefused) {
                // An empty file, or more lines than the slot holds.
                throw SegmentError(std::string(kRangeCheckError));
            }
            if (!read.ok()) throw SegmentError(read.message);
            // Reached only when the file exists, so a bad loop count beside a missing file does
            // not end the download.
            const std::int32_t loops = loop_count_of(segment.loop_count);
            if (loops < 0 || loops > QVX_MAX_LOOPS) {
                throw SegmentError(std::string(kRangeCheckError));
            }
            record = make_segment(slot.first(read.samples), static_cast<std::uint64_t>(loops),
                                  segment.trig_wait ? 1 : 0);
        }
        records.push_back(record);
    }
    return records;
}

}  // namespace qvx::waves
