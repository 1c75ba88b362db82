#include "waveforms/wave_synth.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "waveforms/wave_text.h"

// How the bulk synthesiser stays exact.
//
// Sample i lies at the phase i·cycles/S = m + q/S of the wave, with q = i·cycles mod S: a whole
// number, exact. From t = q/S the value is estimated in double precision: a polynomial for the
// sine, the straight pieces of the triangle and saw. The 80-bit definition evaluates the angle
// 2π·i/P with a relative error of a few 2^-64, which stays below 1e-7 in the value for the angles
// allowed here (below 2^28 radians); the estimate is better than 1e-11. So when the estimate is
// more than kMargin away from a whole number, both round up to the same code.
//
// Otherwise the sample is resolved on its own. Most such samples fall where the ideal value is a
// whole number (every sample at P = 2 or 4), and there the 80-bit value lies a rounding error
// above or below it. Where the outcome follows from the structure, it is taken from there:
//  - sine at a quarter period: ⌈≤ 4095⌉ is 4095. At three quarters the angle is within 2^-36 of
//    3π/2, so the long double sine is exactly -1 and the value exactly 0;
//  - triangle at a quarter or three quarters: the sine is exactly ±1, so the value is a constant,
//    taken from the definition once;
//  - triangle and saw at a zero crossing: the value has the sign of sin or tan of the 80-bit
//    angle, i.e. of the angle's tiny distance r from the multiple of π/2, found with π/2 in three
//    parts (136 bits);
//  - saw at half a period: the tangent is ∓1/r, and the value is 1 or 4094 by the sign of r once
//    |r| is large enough for the roundings after it not to matter.
// Anything else (a rare value that happens to lie near a whole number) is computed with the
// 80-bit definition itself.

namespace qvx::waves {

namespace {

// The estimate's distance from a whole number below which the 80-bit value decides.
constexpr double kMargin = 1e-6;
// Above this many cycles the angles grow beyond what the estimate's error bound covers; such
// periods (below about half a sample) are computed by the definition.
constexpr long double kMaxFastCycles = 33'554'432.0L;  // 2^25: angles below 2^28

// π/2 = kHalfPiA + kHalfPiB + kHalfPiC: A and B hold 36 bits each, so that k·A and k·B are exact
// in the 64-bit mantissa for k < 2^27; C the next 64.
constexpr long double kHalfPiA = 0xc90fdaa22p-35L;
constexpr long double kHalfPiB = 0xb4611a626p-74L;
constexpr long double kHalfPiC = 0xcc51701b839a2520p-140L;

// x − k·π/2 for an 80-bit x near k·π/2, with an absolute error below 1e-32.
long double distance_from_half_pi_multiple(long double x, std::uint64_t k) {
    const long double kk = static_cast<long double>(k);
    return ((x - kk * kHalfPiA) - kk * kHalfPiB) - kk * kHalfPiC;
}

// Below this the sign of a residual is not trusted (far below any that occurs).
constexpr long double kTinyResidual = 1e-30L;
// A saw sample at half a period is decided by the sign of r only when |r| exceeds this: the
// value is then at least 1e-13 from the whole number, far beyond the roundings that follow.
constexpr long double kSawPoleResidual = 1e-16L;

std::uint16_t triangle_code_of_sine(long double s) {
    return static_cast<std::uint16_t>(static_cast<int>(std::ceil(std::asin(s) * 4094.0L / kPi)) +
                                      2047);
}

// sin(2πt) for t in [0, 1), to about 1e-16.
inline double sin_two_pi(double t) {
    double u = t >= 0.5 ? t - 1.0 : t;  // [-0.5, 0.5)
    u = u > 0.25 ? 0.5 - u : (u < -0.25 ? -0.5 - u : u);
    const double z = u * 6.283185307179586476925286766559;  // [-π/2, π/2]
    const double z2 = z * z;
    // Taylor series to z^19; the truncation error is below 3e-16 on [-π/2, π/2].
    double p = -1.0 / 121645100408832000.0;
    p = p * z2 + 1.0 / 355687428096000.0;
    p = p * z2 - 1.0 / 1307674368000.0;
    p = p * z2 + 1.0 / 6227020800.0;
    p = p * z2 - 1.0 / 39916800.0;
    p = p * z2 + 1.0 / 362880.0;
    p = p * z2 - 1.0 / 5040.0;
    p = p * z2 + 1.0 / 120.0;
    p = p * z2 - 1.0 / 6.0;
    return z + z * z2 * p;
}

// The ideal value (before ⌈ ⌉ and the offset) at phase t.
inline double estimate(WaveShape shape, double t) {
    switch (shape) {
        case WaveShape::Sine:
            return 2047.5 * sin_two_pi(t) + 2047.5;
        case WaveShape::Triangle:
            return t <= 0.25 ? 8188.0 * t : (t < 0.75 ? 4094.0 - 8188.0 * t : 8188.0 * t - 8188.0);
        case WaveShape::Saw:
        default:
            return t < 0.5 ? 4094.0 * t : 4094.0 * t - 4094.0;
    }
}

// Position of a sample in the wave: m whole cycles plus q / S of a cycle (q = i·cycles mod S).
struct Phase {
    std::uint64_t whole = 0;
    std::uint64_t q = 0;
};

class Synthesiser {
  public:
    Synthesiser(WaveShape shape, const WavePeriod& period, std::uint64_t size)
        : shape_(shape),
          period_(period.period),
          size_(size),
          cycles_(static_cast<std::uint64_t>(period.cycles)),
          step_whole_(cycles_ / size),
          step_q_(cycles_ % size) {
        int exponent = 0;
        power_of_two_period_ = std::frexp(period_, &exponent) == 0.5L;
        reciprocal_ = 1.0L / period_;
        if (shape == WaveShape::Triangle) {
            volatile long double one = 1.0L;  // evaluated at run time, as the definition is
            triangle_top_ = triangle_code_of_sine(one);
            triangle_bottom_ = triangle_code_of_sine(-one);
        }
    }

    void run(std::span<std::uint16_t> out) const;

  private:
    static constexpr std::uint16_t kUndecided = 0xFFFF;
    // Distinct phases up to which the codes of one cycle are worked out once, in a table.
    static constexpr std::uint64_t kMaxTablePhases = 65'536;

    template <WaveShape kShape>
    void run_table(std::span<std::uint16_t> out, std::uint64_t spacing) const;
    template <WaveShape kShape>
    void run_estimates(std::span<std::uint16_t> out) const;
    template <WaveShape kShape>
    static std::uint16_t code_or_undecided(double value);
    std::uint16_t resolve(std::uint32_t i, Phase phase) const;

    void advance(Phase& phase) const {
        phase.whole += step_whole_;
        phase.q += step_q_;
        if (phase.q >= size_) {
            phase.q -= size_;
            ++phase.whole;
        }
    }
    // The 80-bit angles of the definition; a power-of-two period divides exactly as a product.
    long double angle(std::uint32_t i) const {
        return power_of_two_period_ ? 2.0L * kPi * static_cast<long double>(i) * reciprocal_
                                    : wave_angle(i, period_);
    }
    long double half_angle(std::uint32_t i) const {
        return power_of_two_period_ ? kPi * static_cast<long double>(i) * reciprocal_
                                    : saw_angle(i, period_);
    }

    WaveShape shape_;
    long double period_;
    long double reciprocal_;
    bool power_of_two_period_ = false;
    std::uint64_t size_;
    std::uint64_t cycles_;
    std::uint64_t step_whole_;
    std::uint64_t step_q_;
    std::uint16_t triangle_top_ = 0;
    std::uint16_t triangle_bottom_ = 0;
};

std::uint16_t Synthesiser::resolve(std::uint32_t i, Phase phase) const {
    const std::uint64_t s = size_;
    const std::uint64_t q = phase.q;
    const std::uint64_t m = phase.whole;
    switch (shape_) {
        case WaveShape::Sine:
            if (4 * q == s) return 4095;
            if (4 * q == 3 * s) return 0;
            return sine_code(angle(i));
        case WaveShape::Triangle: {
            if (4 * q == s) return triangle_top_;
            if (4 * q == 3 * s) return triangle_bottom_;
            const long double x = angle(i);
            if (i != 0 && (q == 0 || 2 * q == s)) {
                const std::uint64_t k = 4 * m + (q == 0 ? 0 : 2);  // x ≈ k·π/2, k even
                const long double r = distance_from_half_pi_multiple(x, k);
                if (std::fabs(r) > kTinyResidual) {
                    const bool sine_positive = ((k / 2) % 2 == 0) == (r > 0);
                    return sine_positive ? 2048 : 2047;
                }
            }
            return triangle_code(x);
        }
        case WaveShape::Saw:
        default: {
            const long double y = half_angle(i);
            if (i != 0 && q == 0) {
                const long double r = distance_from_half_pi_multiple(y, 2 * m);
                if (std::fabs(r) > kTinyResidual) return r > 0 ? 2048 : 2047;
            } else if (2 * q == s) {
                const long double r = distance_from_half_pi_multiple(y, 2 * m + 1);
                if (std::fabs(r) > kSawPoleResidual) return r > 0 ? 1 : 4094;
            }
            return saw_code(y);
        }
    }
}

// ⌈value⌉ (plus the shape's offset), or kUndecided when the value lies within kMargin of a whole
// number. The ceiling comes from the floor of value + 8192 (the values stay above -4096).
template <WaveShape kShape>
std::uint16_t Synthesiser::code_or_undecided(double value) {
    constexpr int kOffset = kShape == WaveShape::Sine ? 0 : 2047;
    const double shifted = value + 8192.0;
    const auto floor = static_cast<std::int32_t>(shifted);
    const double fraction = shifted - floor;
    if (fraction < kMargin || fraction > 1.0 - kMargin) return kUndecided;
    return static_cast<std::uint16_t>(floor - 8192 + 1 + kOffset);
}

// Few distinct phases (a period of a whole or simple fractional number of samples): the codes of
// one cycle are worked out once; only the undecided ones are resolved sample by sample.
template <WaveShape kShape>
void Synthesiser::run_table(std::span<std::uint16_t> out, std::uint64_t spacing) const {
    const std::uint64_t phases = size_ / spacing;
    std::vector<std::uint16_t> table(phases);
    for (std::uint64_t j = 0; j < phases; ++j) {
        const double t = static_cast<double>(j * spacing) / static_cast<double>(size_);
        table[j] = code_or_undecided<kShape>(estimate(kShape, t));
    }
    Phase phase;
    std::uint64_t index = 0;  // phase.q / spacing
    const std::uint64_t index_step = step_q_ / spacing;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint16_t code = table[index];
        out[i] = code != kUndecided ? code : resolve(static_cast<std::uint32_t>(i), phase);
        advance(phase);
        index += index_step;
        if (index >= phases) index -= phases;
    }
}

// Many distinct phases: each sample's value is estimated, in blocks the compiler can vectorise.
template <WaveShape kShape>
void Synthesiser::run_estimates(std::span<std::uint16_t> out) const {
    constexpr std::size_t kBlock = 512;
    const double inverse_size = 1.0 / static_cast<double>(size_);
    Phase phases[kBlock];
    double values[kBlock];
    Phase phase;
    for (std::size_t base = 0; base < out.size(); base += kBlock) {
        const std::size_t n = std::min(kBlock, out.size() - base);
        for (std::size_t k = 0; k < n; ++k) {
            phases[k] = phase;
            advance(phase);
        }
        for (std::size_t k = 0; k < n; ++k) {
            values[k] = estimate(kShape, static_cast<double>(phases[k].q) * inverse_size);
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint16_t code = code_or_undecided<kShape>(values[k]);
            out[base + k] = code != kUndecided
                                ? code
                                : resolve(static_cast<std::uint32_t>(base + k), phases[k]);
        }
    }
}

void Synthesiser::run(std::span<std::uint16_t> out) const {
    // The phases q of the samples are the multiples of gcd(cycles, S).
    const std::uint64_t spacing = std::gcd(step_q_, size_);
    const bool table = size_ / spacing <= kMaxTablePhases;
    switch (shape_) {
        case WaveShape::Sine:
            table ? run_table<WaveShape::Sine>(out, spacing) : run_estimates<WaveShape::Sine>(out);
            break;
        case WaveShape::Triangle:
            table ? run_table<WaveShape::Triangle>(out, spacing)
                  : run_estimates<WaveShape::Triangle>(out);
            break;
        default:
            table ? run_table<WaveShape::Saw>(out, spacing) : run_estimates<WaveShape::Saw>(out);
            break;
    }
}

// The square: 4095 while P · 0.5 > c, else 0; c counts up while P − 1 > c, else restarts at 0.
// For a whole number c, "x > c" is "c < ⌈x⌉", so the pattern follows from two 80-bit ceilings.
void fill_square(long double period, std::span<std::uint16_t> out) {
    const auto first_not_below = [](long double x) {  // the first c >= 0 with !(x > c)
        return x > 0 ? static_cast<std::int64_t>(std::ceil(x)) : std::int64_t{0};
    };
    const std::int64_t high = first_not_below(period * 0.5L);
    const std::int64_t length = first_not_below(period - 1.0L) + 1;
    std::int64_t c = 0;
    for (auto& sample : out) {
        sample = c < high ? 4095 : 0;
        c = c + 1 == length ? 0 : c + 1;
    }
}

bool square_rule(WaveShape shape, long double period) {
    return shape == WaveShape::Square || (shape == WaveShape::Sine && period == 2.0L);
}

}  // namespace

std::uint32_t memory_size_of_item(std::string_view item) {
    std::string digits;
    for (const char c : item) {
        if (c != ',') digits += c;
    }
    const auto value = parse_integer(digits);
    if (!value) throw std::invalid_argument(invalid_integer_message(digits));
    if (*value < 0) throw std::invalid_argument(std::string(kRangeCheckError));
    return static_cast<std::uint32_t>(*value);
}

WavePeriod wave_period(std::uint32_t size, std::uint32_t divisor,
                       std::optional<long double> freq_div) {
    const long double s = size;
    const long double n = divisor;
    WavePeriod result;
    if (freq_div) {
        const long double f = *freq_div;
        if (!std::isfinite(f) || !(f > 0)) {
            throw std::invalid_argument("Freq_Div must be a finite number above zero");
        }
        result.cycles = std::ceil(s / (n * f));
    } else {
        result.cycles = std::ceil(s / n);
    }
    result.period = s / result.cycles;
    if (!std::isfinite(result.cycles) || !(result.cycles >= 1) || !std::isfinite(result.period) ||
        !(result.period > 0)) {
        throw std::invalid_argument("Freq_Div is out of range: no whole number of cycles fits");
    }
    return result;
}

void synthesize(WaveShape shape, const WavePeriod& period, std::span<std::uint16_t> out) {
    if (out.empty()) return;
    if (square_rule(shape, period.period)) {
        fill_square(period.period, out);
        return;
    }
    if (period.cycles > kMaxFastCycles) {
        synthesize_by_definition(shape, period, out);
        return;
    }
    Synthesiser(shape, period, out.size()).run(out);
}

void synthesize_by_definition(WaveShape shape, const WavePeriod& period,
                              std::span<std::uint16_t> out) {
    if (square_rule(shape, period.period)) {
        // The counter as the definition runs it, comparisons in 80 bits.
        std::int32_t c = 0;
        for (auto& sample : out) {
            sample = period.period * 0.5L > c ? 4095 : 0;
            c = period.period - 1.0L > c ? c + 1 : 0;
        }
        return;
    }
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        switch (shape) {
            case WaveShape::Sine:
                out[i] = sine_code(wave_angle(i, period.period));
                break;
            case WaveShape::Triangle:
                out[i] = triangle_code(wave_angle(i, period.period));
                break;
            default:
                out[i] = saw_code(saw_angle(i, period.period));
                break;
        }
    }
}

std::vector<std::uint16_t> make_waveform(const WaveRequest& request) {
    if (request.size > kMaxWaveSize) {
        throw std::invalid_argument("Memory size above " + std::to_string(kMaxWaveSize));
    }
    const WavePeriod period = wave_period(request.size, request.divisor, request.freq_div);
    std::vector<std::uint16_t> samples(request.size);
    synthesize(request.shape, period, samples);
    return samples;
}

}  // namespace qvx::waves
