// Texts of the sample-clock controls: the clock value the operator asks for, the rate the card
// reached, and the targets of the glitch test that steps the clock through a fixed grid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// Clock rates the clock controls set, in samples per second, both models, bounds included.
inline constexpr double kMinClockRate = 25e6;
inline constexpr double kMaxClockRate = 5e9;

inline bool clock_rate_in_range(double rate) {
    return rate >= kMinClockRate && rate <= kMaxClockRate;
}

// A clock text with every "," removed, read as a floating-point number ("2,500,000,000" and
// "2.5e9" both give 2.5e9). Anything else throws "\"<text>\" is an invalid float".
double parse_clock_text(std::string_view text);

// The rate the card reached, in ten significant digits with "E", the exponent's sign and its
// digits without leading zeros: 2.0e9 gives "2.000000000E+9", 2.5e7 "2.500000000E+7".
std::string actual_rate_text(double rate);

// Glitch-test step k as target text: k x 100,000,000 in four significant digits, "e8" below 1e9
// and "e9" from 1e9 on (1 gives "1.000e8", 25 "2.500e9", 44 "4.400e9"); "4.000e9" for k below 0
// or above 45; nullopt (the target stays as it is) for 0 and 45.
std::optional<std::string> glitch_target_text(std::int32_t k);

}  // namespace app
