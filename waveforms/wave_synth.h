// The test waveforms of the "Create WaveForm" group: a sine, square, triangle or saw whose period
// divides the buffer into whole cycles, so that the segment repeats without a seam.
//
// The values are those of the 80-bit definitions in wave_exact.h, sample for sample; the bulk
// synthesiser gets them from a double-precision estimate of each value and goes back to the
// 80-bit arithmetic only where the estimate cannot tell which side of a whole number the value
// lies on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "waveforms/wave_exact.h"

namespace qvx::waves {

// The memory sizes offered by the window, in order (their texts carry "," as thousands separator).
inline constexpr std::array<std::uint32_t, 17> kMemorySizes = {
    48,     64,      80,      96,        128,       512,       1'024,     2'048,     8'192,
    32'768, 131'072, 524'288, 1'048'576, 2'096'128, 4'193'280, 8'386'560, 16'775'168};
// The largest buffer the synthesiser fills.
inline constexpr std::uint32_t kMaxWaveSize = 16'777'216;

// Clock divisor N of the "Target Frequency" index: 2, 4, ..., 256 for 0..7.
constexpr std::uint32_t divisor_of_index(int index) {
    return std::uint32_t{2} << index;
}

// A memory size item ("1,024"): the text without its commas, read as an integer. Throws
// std::invalid_argument with the invalid-integer text.
std::uint32_t memory_size_of_item(std::string_view item);

// How the buffer is divided into whole cycles.
struct WavePeriod {
    long double cycles = 1;  // ⌈S / N⌉, or ⌈S / (N · F)⌉ with the Freq_Div factor F
    long double period = 1;  // P = S / cycles: samples per cycle, not always a whole number
};

// The period for S samples at divisor N, with the factor F when given. Throws
// std::invalid_argument when F is zero, negative or not finite, or makes no usable period.
WavePeriod wave_period(std::uint32_t size, std::uint32_t divisor,
                       std::optional<long double> freq_div);

// Fills `out` (S = out.size() samples, the period computed for that S) with the shape.
void synthesize(WaveShape shape, const WavePeriod& period, std::span<std::uint16_t> out);

// The same, computed sample by sample from the definitions (slow: for checks and comparison).
void synthesize_by_definition(WaveShape shape, const WavePeriod& period,
                              std::span<std::uint16_t> out);

// What Make WFM downloads for these settings: exactly `size` samples.
struct WaveRequest {
    WaveShape shape = WaveShape::Sine;
    std::uint32_t divisor = 32;
    std::uint32_t size = 128;
    std::optional<long double> freq_div;  // applied when given
};
std::vector<std::uint16_t> make_waveform(const WaveRequest& request);

}  // namespace qvx::waves
