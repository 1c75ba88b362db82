/*
 * Computes single samples: an angle function places sample i in its period, and a code function
 * turns that angle into a DAC code.
 */
#include "waveforms/wave_exact.h"

#include <cmath>

namespace qvx::waves {

long double wave_angle(std::uint32_t i, long double period) {
    return 2.0L * kPi * static_cast<long double>(i) / period;
}

long double saw_angle(std::uint32_t i, long double period) {
    return kPi * static_cast<long double>(i) / period;
}

std::uint16_t sine_code(long double angle) {
    return static_cast<std::uint16_t>(
        static_cast<int>(std::ceil(2047.5L * std::sin(angle) + 2047.5L)));
}

std::uint16_t triangle_code(long double angle) {
    return static_cast<std::uint16_t>(
        static_cast<int>(std::ceil(std::asin(std::sin(angle)) * 4094.0L / kPi)) + 2047);
}

// Sample 1 of period 4 has angle π/4, giving ⌈1023.5⌉ + 2047 = 3071.
std::uint16_t saw_code(long double angle) {
    return static_cast<std::uint16_t>(
        static_cast<int>(std::ceil(std::atan(std::tan(angle)) * 4094.0L / kPi)) + 2047);
}

}  // namespace qvx::waves
