// Choice of the synthesiser's dividers for a sample-clock rate. The synthesiser runs its VCO at
// (INT + FRAC/MOD) x 10 MHz with MOD = 2095 and divides it by 2^DIV; the driver takes, in the
// order DIV 7 down to 0, INT 300 up to 600, FRAC 0 up to 2094, the first setting whose output is
// not below the requested rate: the largest divider that reaches the rate, and within it the
// smallest output step at or above the rate.
#pragma once

#include <cstdint>
#include <optional>

namespace qvx {

constexpr std::uint32_t kSynthMod = 2095;
constexpr int kSynthDivMax = 7;
constexpr int kSynthIntMin = 300;
constexpr int kSynthIntMax = 600;
constexpr int kSynthFracMax = 2094;
constexpr double kPhaseDetectorHz = 10e6;

struct ClockSetting {
    int div;
    int int_part;
    int frac;
    double out;  // achieved rate, Hz

    friend bool operator==(const ClockSetting&, const ClockSetting&) = default;
};

// Output rate of a setting, computed in double precision exactly as the search compares it.
double synth_output(int div, int int_part, int frac);

// The first setting in search order whose output reaches the rate, computed directly per divider
// (a few evaluations instead of a scan); nullopt when no setting reaches it (or rate is NaN).
std::optional<ClockSetting> find_clock_setting(double rate);

// Reference: the same search as a plain scan of every setting in order. Up to 5 million
// evaluations; for tests and benchmarks only.
std::optional<ClockSetting> scan_clock_setting(double rate);

}  // namespace qvx
