#include "waveforms/segment_download.h"

#include <filesystem>
#include <system_error>

#include "waveforms/wave_text.h"

namespace qvx::waves {
namespace {

constexpr std::int64_t kMaxLoopCount = 0xFFFF;

// A file that exists and is not a folder.
bool file_exists(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::uint64_t address_of(std::span<const std::uint16_t> samples) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(samples.data()));
}

}  // namespace

std::span<std::uint16_t> SegmentStore::slot(std::size_t index) {
    auto& words = slots_.at(index);
    if (!words) words = std::make_unique<std::uint16_t[]>(kSegmentSlotSamples);
    return {words.get(), kSegmentSlotSamples};
}

std::int32_t integer_text(std::string_view text) {
    const auto value = parse_integer(text);
    if (!value) throw SegmentError(invalid_integer_message(text));
    return static_cast<std::int32_t>(*value);
}

std::vector<TSegment> segment_records(const SegmentTable& table, SegmentStore& store) {
    std::vector<TSegment> records;
    for (const EnabledSegment& segment : enabled_segments(table)) {
        TSegment record{};
        if (file_exists(segment.file)) {
            const std::span<std::uint16_t> slot = store.slot(records.size());
            const ReadResult read = read_wave_file(segment.file, kSegmentTableLimits, slot);
            if (read.outcome == ReadOutcome::LineCountRefused) {
                // An empty file, or more lines than the slot holds.
                throw SegmentError(std::string(kRangeCheckError));
            }
            if (!read.ok()) throw SegmentError(read.message);
            const std::int32_t loops = integer_text(segment.loop_count);
            if (loops < 0 || loops > kMaxLoopCount) {
                throw SegmentError(std::string(kRangeCheckError));
            }
            record.Samples = address_of(slot);
            record.NumSamples = read.samples;
            record.Loops = static_cast<std::uint64_t>(loops);
            record.TrigWait = segment.trig_wait ? 1 : 0;
        }
        records.push_back(record);
    }
    return records;
}

}  // namespace qvx::waves
