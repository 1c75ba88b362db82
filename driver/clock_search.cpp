#include "driver/clock_search.h"

#include <algorithm>
#include <cmath>

namespace qvx {
namespace {

// Settings of one divider are numbered by n = INT x MOD + FRAC: search order is the order of n.
constexpr std::int64_t kFirstIndex = std::int64_t{kSynthIntMin} * kSynthMod;
constexpr std::int64_t kLastIndex = std::int64_t{kSynthIntMax} * kSynthMod + kSynthFracMax;

double output_at(int div, std::int64_t n) {
    return synth_output(div, static_cast<int>(n / kSynthMod), static_cast<int>(n % kSynthMod));
}

}  // namespace

double synth_output(int div, int int_part, int frac) {
    return ((static_cast<double>(frac) / static_cast<double>(kSynthMod)) +
            static_cast<double>(int_part)) *
           kPhaseDetectorHz / static_cast<double>(1u << div);
}

// Every rounding step of synth_output is monotonic, and FRAC/MOD stays below 1, so for one divider
// the output never falls as n rises. The first setting in order that reaches the rate is thus the
// smallest n whose output reaches it: estimate n from the exact relation n >= rate x 2^DIV x MOD
// / 10 MHz, then step to the exact boundary with the same double expression the scan compares.
std::optional<ClockSetting> find_clock_setting(double rate) {
    for (int div = kSynthDivMax; div >= 0; --div) {
        if (!(synth_output(div, kSynthIntMax, kSynthFracMax) >= rate)) continue;

        const double per_hz = static_cast<double>(1u << div) * kSynthMod / kPhaseDetectorHz;
        const double estimate =
            std::clamp(std::ceil(rate * per_hz), double(kFirstIndex), double(kLastIndex));
        auto n = static_cast<std::int64_t>(estimate);
        while (n > kFirstIndex && output_at(div, n - 1) >= rate) --n;
        while (n < kLastIndex && !(output_at(div, n) >= rate)) ++n;

        const int int_part = static_cast<int>(n / kSynthMod);
        const int frac = static_cast<int>(n % kSynthMod);
        return ClockSetting{div, int_part, frac, synth_output(div, int_part, frac)};
    }
    return std::nullopt;
}

std::optional<ClockSetting> scan_clock_setting(double rate) {
    for (int div = kSynthDivMax; div >= 0; --div) {
        for (int int_part = kSynthIntMin; int_part <= kSynthIntMax; ++int_part) {
            for (int frac = 0; frac <= kSynthFracMax; ++frac) {
                const double out = synth_output(div, int_part, frac);
                if (out >= rate) return ClockSetting{div, int_part, frac, out};
            }
        }
    }
    return std::nullopt;
}

}  // namespace qvx
