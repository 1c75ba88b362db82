#include "waveforms/segment_test_sequence.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace qvx::waves {
namespace {

constexpr std::array<unsigned, 4> kPeriods = {32, 64, 16, 8};
constexpr std::array<std::uint64_t, 4> kTrigWait = {0, 1, 0, 0};

}  // namespace

std::uint16_t test_sine_sample(std::size_t i, unsigned period) {
    // 2π · i · f with f = 1/period, a power of two: the product is exact in any order.
    const long double angle = 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(i) /
                              static_cast<long double>(period);
    return static_cast<std::uint16_t>(std::ceil(2047.5L * std::sin(angle) + 2047.5L));
}

TestSequence::TestSequence() {
    for (std::size_t t = 0; t < tables_.size(); ++t) {
        std::vector<std::uint16_t>& table = tables_[t];
        table.resize(kTestTableSamples);
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = test_sine_sample(i, kPeriods[t]);
        records_[t].Samples =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(table.data()));
        records_[t].NumSamples = kTestSegmentSamples;
        records_[t].Loops = 1;
        records_[t].TrigWait = kTrigWait[t];
    }
}

}  // namespace qvx::waves
