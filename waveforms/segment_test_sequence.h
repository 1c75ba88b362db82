// The debug page's fixed test sequence: four sine tables of 5001 samples, periods 32, 64, 16 and
// 8 samples, of which the first 64 samples each are played once; the second segment waits for a
// trigger.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/quorvex_api.h"

namespace qvx::waves {

inline constexpr std::size_t kTestTableSamples = 5001;
inline constexpr std::size_t kTestSegmentSamples = 64;

// Sample i of a sine of `period` samples: ⌈2047.5 · sin(2π · i / period) + 2047.5⌉ in 80-bit
// extended arithmetic.
std::uint16_t test_sine_sample(std::size_t i, unsigned period);

class TestSequence {
  public:
    TestSequence();
    TestSequence(const TestSequence&) = delete;
    TestSequence& operator=(const TestSequence&) = delete;

    // Records into this object's tables.
    std::span<const TSegment> records() const { return records_; }
    std::span<const std::uint16_t> table(std::size_t index) const { return tables_.at(index); }

  private:
    std::array<std::vector<std::uint16_t>, 4> tables_;
    std::array<TSegment, 4> records_{};
};

}  // namespace qvx::waves
