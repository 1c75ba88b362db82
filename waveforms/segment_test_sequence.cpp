/*
 * Builds four sine tables and, for each, a segment record over its first samples. The records
 * refer to the tables, so both live in one object that cannot be copied.
 */
#include "waveforms/segment_test_sequence.h"

#include <cstdint>

#include "driver/accessors.h"
#include "waveforms/wave_exact.h"

namespace qvx::waves {
namespace {

constexpr std::array<unsigned, 4> kPeriods = {32, 64, 16, 8};
constexpr std::array<std::uint64_t, 4> kTrigWait = {0, 1, 0, 0};

}  // namespace

std::uint16_t test_sine_sample(std::size_t i, unsigned period) {
    return sine_code(wave_angle(static_cast<std::uint32_t>(i), static_cast<long double>(period)));
}

TestSequence::TestSequence() {
    for (std::size_t t = 0; t < tables_.size(); ++t) {
        std::vector<std::uint16_t>& table = tables_[t];
        table.resize(kTestTableSamples);
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = test_sine_sample(i, kPeriods[t]);
        // The table must have its final size first. Its 64 samples hold two whole sines at period
        // 32.
        records_[t] = make_segment(std::span(table).first(kTestSegmentSamples), 1, kTrigWait[t]);
    }
}

}  // namespace qvx::waves
