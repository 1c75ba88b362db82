// The synthesised test waveforms: the period rule, the values the window's operator relies on,
// and sample-for-sample identity with a plain long double evaluation of the definitions.
#include "waveforms/wave_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "waveforms/float_text.h"

namespace qvx::waves {
namespace {

// The definitions, written out plainly in long double.
const long double kRefPi = 3.14159265358979323846264338327950288L;

// Each value is rounded up after scaling. The sine starts at ceil(2047.5) = 2048. The triangle and
// saw lie between -2047 and 2047 before the offset, so they pass through int: converting a
// negative floating value straight to an unsigned type is undefined. For the saw at P = 32, sample
// 20 gives -0.375 * 4094 = -1535.25, rounded up to -1535, plus 2047 = 512. Square must not be
// asked for here; reference_wave fills it with a counter.
std::uint16_t reference_sample(WaveShape shape, long double p, std::uint32_t i) {
    switch (shape) {
        case WaveShape::Sine:
            return static_cast<std::uint16_t>(ceill(2047.5L * sinl(2 * kRefPi * i / p) + 2047.5L));
        case WaveShape::Triangle:
            return static_cast<std::uint16_t>(
                static_cast<int>(ceill(asinl(sinl(2 * kRefPi * i / p)) * 4094 / kRefPi)) + 2047);
        default:
            return static_cast<std::uint16_t>(
                static_cast<int>(ceill(atanl(tanl(kRefPi * i / p)) * 4094 / kRefPi)) + 2047);
    }
}

// The whole buffer as the definition fills it, the square counter included.
std::vector<std::uint16_t> reference_wave(WaveShape shape, std::uint32_t size, std::uint32_t n,
                                          std::optional<long double> f) {
    // The count is rounded up so that a whole number of cycles fills the buffer, which makes the
    // period at most the requested one. For 128 samples, N = 32 and a factor of 1.05, 128 / 33.6 =
    // 3.81 becomes 4 cycles of 32 samples.
    const long double cycles =
        f ? ceill(size / (n * *f)) : ceill(static_cast<long double>(size) / n);
    const long double p = size / cycles;
    std::vector<std::uint16_t> out(size);
    // A sine of two samples per period would be sampled at its zero crossings and come out as a
    // flat line, so it takes the square's alternation of 4095 and 0 instead.
    if (shape == WaveShape::Square || (shape == WaveShape::Sine && p == 2.0L)) {
        // The output is high while the counter is below half a period, and the counter returns to
        // 0 once it reaches P - 1. A fractional period is thereby stretched to whole samples: P =
        // 26.67 counts 0 to 26, 27 samples. When P is below 1 the counter stays at 0 and the whole
        // buffer is 4095.
        std::int32_t c = 0;
        for (auto& v : out) {
            v = p * 0.5L > c ? 4095 : 0;
            if (p - 1.0L > c) {
                c = c + 1;
            } else {
                c = 0;
            }
        }
        return out;
    }
    for (std::uint32_t i = 0; i < size; ++i) out[i] = reference_sample(shape, p, i);
    return out;
}

// Parsed from text rather than written as a double, so the factor has long double precision. The
// tests take the same value as the reference, which keeps rounding differences in the factor out
// of the comparison.
const long double kF105 = *parse_float("1.05");

std::string shape_name(WaveShape shape) {
    switch (shape) {
        case WaveShape::Sine:
            return "Sine";
        case WaveShape::Square:
            return "Square";
        case WaveShape::Triangle:
            return "Triangle";
        default:
            return "Saw";
    }
}

// GoogleTest accepts letters, digits and underscores in these names and requires them to be
// unique, so each part of the tuple goes into the name.
std::string every_sample_name(
    const testing::TestParamInfo<std::tuple<WaveShape, std::uint32_t, bool>>& info) {
    return shape_name(std::get<0>(info.param)) + "_N" + std::to_string(std::get<1>(info.param)) +
           (std::get<2>(info.param) ? "_FreqDiv" : "");
}

std::string large_sizes_name(
    const testing::TestParamInfo<std::tuple<WaveShape, std::uint32_t>>& info) {
    return shape_name(std::get<0>(info.param)) + "_N" + std::to_string(std::get<1>(info.param));
}

TEST(WavePeriod, CyclesAndPeriod) {
    struct Case {
        std::uint32_t size, divisor;
        std::optional<long double> f;
        // The period is the size divided by the rounded-up cycles, not the divisor. 48 samples at
        // 32 need 1.5 cycles, so they get 2 of 24 samples; 48 at 64 get one cycle of 48; a single
        // sample still gets one cycle.
        long double cycles, period;
    } const cases[] = {
        {128, 32, {}, 4, 32},
        {48, 32, {}, 2, 24},
        {48, 64, {}, 1, 48},
        {80, 32, {}, 3, 80.0L / 3},
        {1'048'576, 32, kF105, 31208, 1'048'576.0L / 31208},
        {128, 32, kF105, 4, 32},
        {16'775'168, 2, {}, 8'387'584, 2},
        {1, 256, {}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " @ " << c.divisor);
        const WavePeriod p = wave_period(c.size, c.divisor, c.f);
        // Exact comparison is intended: cycles are whole numbers and the period is one long double
        // division, written the same way in the table.
        EXPECT_EQ(p.cycles, c.cycles);
        EXPECT_EQ(p.period, c.period);
    }
    EXPECT_NEAR(static_cast<double>(wave_period(1'048'576, 32, kF105).period), 33.59959, 1e-5);
}

TEST(WavePeriod, FreqDivThatGivesNoPeriodIsRefused) {
    const long double inf = std::numeric_limits<long double>::infinity();
    // 1e4932 is finite in the extended format, but multiplied by the divisor 32 it overflows to
    // infinity, which would leave zero cycles. The check therefore has to cover more than the
    // factor itself.
    for (const long double f :
         {0.0L, -0.0L, -1.05L, inf, -inf, std::numeric_limits<long double>::quiet_NaN(), 1e4932L}) {
        SCOPED_TRACE(static_cast<double>(f));
        EXPECT_THROW(wave_period(128, 32, f), std::invalid_argument);
    }
    // The loop above already proves that 0 throws; this second call is there for the exact
    // message.
    try {
        wave_period(128, 32, 0.0L);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Freq_Div must be a finite number above zero");
    }
    // Unused, the factor is not looked at.
    EXPECT_EQ(wave_period(128, 32, std::nullopt).period, 32);
}

TEST(WaveSynth, ValuesAtKnownPoints) {
    struct Case {
        std::string name;
        WaveShape shape;
        std::uint32_t size, divisor;
        // Pairs of sample index and expected code. For the triangle at P = 32, sample 4 is an
        // eighth of a cycle: 1023.5 rounds up to 1024, plus 2047 gives 3071. Sample 8 is the peak
        // at 4094, one below the sine's 4095.
        std::vector<std::pair<std::uint32_t, std::uint16_t>> points;
    } const cases[] = {
        {"sine 128 @ CLK/32",
         WaveShape::Sine,
         128,
         32,
         {{0, 2048}, {8, 4095}, {16, 2048}, {24, 0}}},
        {"sine P = 2", WaveShape::Sine, 64, 2, {{0, 4095}, {1, 0}, {2, 4095}, {3, 0}, {63, 0}}},
        {"triangle P = 32",
         WaveShape::Triangle,
         128,
         32,
         {{0, 2047}, {4, 3071}, {8, 4094}, {12, 3071}, {24, 0}}},
        {"saw P = 32",
         WaveShape::Saw,
         128,
         32,
         {{0, 2047}, {4, 2559}, {8, 3071}, {12, 3583}, {20, 512}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> out(c.size);
        synthesize(c.shape, wave_period(c.size, c.divisor, {}), out);
        for (const auto& [i, v] : c.points) EXPECT_EQ(out[i], v) << "sample " << i;
    }
}

TEST(WaveSynth, SquareOf80SamplesAtClkOver32) {
    // P = 26.67: each square period lasts 27 samples, 14 high then 13 low.
    std::vector<std::uint16_t> out(80);
    synthesize(WaveShape::Square, wave_period(80, 32, {}), out);
    for (std::uint32_t i = 0; i < 80; ++i) {
        // The counter restarts after 27 samples, so the index modulo 27 tells high from low. Since
        // 80 = 27 + 27 + 26, the third square lacks its last low sample.
        EXPECT_EQ(out[i], i % 27 < 14 ? 4095 : 0) << "sample " << i;
    }
}

// Every sample of every menu size up to 1,048,576, for one shape, divisor and Freq_Div choice.
// Without Freq_Div the period of every size that N divides is N itself, so those sizes share
// one reference buffer (of the largest size), compared as a prefix.
class EverySample : public testing::TestWithParam<std::tuple<WaveShape, std::uint32_t, bool>> {};

TEST_P(EverySample, SameAsTheDefinition) {
    const auto [shape, divisor, with_f] = GetParam();
    const std::optional<long double> f = with_f ? std::optional(kF105) : std::nullopt;
    std::vector<std::uint16_t> shared;
    for (const std::uint32_t size : kMemorySizes) {
        // Leaving the loop here relies on kMemorySizes being in ascending order. The sizes beyond
        // this one are sampled by LargeSizes.
        if (size > 1'048'576) break;
        SCOPED_TRACE(testing::Message() << "size " << size);
        std::vector<std::uint16_t> fast(size);
        const WavePeriod period = wave_period(size, divisor, f);
        synthesize(shape, period, fast);
        std::vector<std::uint16_t> expected;
        if (!with_f && period.period == divisor) {
            // Built at the first size that needs it and kept for the rest of this test. A prefix
            // is enough because a sample depends on its index and the period, not on the buffer
            // length.
            if (shared.empty()) shared = reference_wave(shape, 1'048'576, divisor, f);
            expected.assign(shared.begin(), shared.begin() + size);
        } else {
            // Here the size is not a multiple of N, or Freq_Div changed the period, so the
            // expected buffer has to be computed for this size alone.
            expected = reference_wave(shape, size, divisor, f);
        }
        std::size_t mismatches = 0;
        for (std::uint32_t i = 0; i < size; ++i) {
            // The count rises for each differing sample, but just the first five are printed, so a
            // wrong formula does not flood the log with up to a million lines. The total is
            // checked after the loop.
            if (fast[i] != expected[i] && ++mismatches <= 5) {
                ADD_FAILURE() << "sample " << i << ": " << fast[i] << ", defined " << expected[i];
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// Four shapes, eight divisors and both Freq_Div choices make 64 tests, each walking through the
// sizes by itself.
INSTANTIATE_TEST_SUITE_P(AllShapesAndDivisors, EverySample,
                         testing::Combine(testing::Values(WaveShape::Sine, WaveShape::Square,
                                                          WaveShape::Triangle, WaveShape::Saw),
                                          testing::Values(2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u),
                                          testing::Bool()),
                         every_sample_name);

// The largest sizes: positions spread over the buffer, its first and last samples, and every
// sample where the ideal value is a whole number (zero crossings, peaks) up to a few thousand.
class LargeSizes : public testing::TestWithParam<std::tuple<WaveShape, std::uint32_t>> {};

TEST_P(LargeSizes, SameAsTheDefinitionAtSpreadPositions) {
    const auto [shape, divisor] = GetParam();
    for (const bool with_f : {false, true}) {
        for (const std::uint32_t size : kMemorySizes) {
            if (size <= 1'048'576) continue;
            // Without Freq_Div all of them have P = N: the largest covers the others.
            if (!with_f && size != kMemorySizes.back()) continue;
            SCOPED_TRACE(testing::Message() << "size " << size << (with_f ? " Freq_Div" : ""));
            const std::optional<long double> f = with_f ? std::optional(kF105) : std::nullopt;
            const WavePeriod period = wave_period(size, divisor, f);
            std::vector<std::uint16_t> fast(size);
            synthesize(shape, period, fast);

            std::vector<std::uint32_t> positions;
            for (std::uint32_t i = 0; i < 4096; ++i) {
                positions.push_back(i);
                positions.push_back(size - 1 - i);
                // A large multiplier reduced modulo the size scatters 4096 more positions over the
                // buffer. The product needs 64 bits, as 4095 times the multiplier is about
                // 1.09e13.
                positions.push_back(static_cast<std::uint32_t>(
                    (static_cast<std::uint64_t>(i) * 2'654'435'761u) % size));
            }
            // Where 4·q is a multiple of S (q = i·cycles mod S): quarter-cycle points.
            const auto cycles = static_cast<std::uint64_t>(period.cycles);
            std::size_t structural = 0;
            // The step grows with the index, so the scan is dense at the start and crosses even
            // the largest buffer in some 800 steps.
            for (std::uint32_t i = 0; i < size && structural < 6000; i += 1 + i / 64) {
                // At P = 32 and i = 8, i * cycles is S / 4, so 4q equals S and the point counts.
                // Rounding up is delicate there: where the ideal value is a whole number, as at a
                // triangle's peak, the slightest excess would raise the code by one. The 64-bit
                // cycles keep the product from overflowing.
                if ((4 * ((i * cycles) % size)) % size == 0) {
                    positions.push_back(i);
                    ++structural;
                }
            }
            // The second scan steps back one sample at a time from the end, where the index, and
            // with it any accumulated error, is largest. It stops at the middle or once both scans
            // together have 12,000 points.
            for (std::uint32_t i = size - 1; i > size / 2 && structural < 12000; --i) {
                if ((4 * ((i * cycles) % size)) % size == 0) {
                    positions.push_back(i);
                    ++structural;
                }
            }
            std::size_t mismatches = 0;
            for (const std::uint32_t i : positions) {
                // reference_sample has no rule for a sine of period 2, so the alternation that
                // reference_wave gets from its counter is written out by index parity.
                const std::uint16_t expected = shape == WaveShape::Sine && period.period == 2.0L
                                                   ? (i % 2 ? 0 : 4095)
                                                   : reference_sample(shape, period.period, i);
                if (fast[i] != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << "sample " << i << ": " << fast[i] << ", defined " << expected;
                }
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

// Square is left out because its reference is a running counter that has to start at sample 0 and
// cannot be evaluated at a single position.
INSTANTIATE_TEST_SUITE_P(TranscendentalShapes, LargeSizes,
                         testing::Combine(testing::Values(WaveShape::Sine, WaveShape::Triangle,
                                                          WaveShape::Saw),
                                          testing::Values(2u, 4u, 8u, 32u, 256u)),
                         large_sizes_name);

TEST(WaveSynth, OddSizesEverySample) {
    // Sizes the menu does not offer: periods of odd fractions, and S with the factors of 4094
    // (where the triangle and saw are whole numbers away from the quarter points).
    const std::uint32_t sizes[] = {1, 2, 3, 17, 2047, 4094 * 3, 65'521, 100'000};
    // An odd size such as 17 at divisor 4 needs 4.25 cycles, so it gets 5 with a period of 3.4
    // samples. Size 1 checks that a buffer with a single sample is filled as well.
    for (const std::uint32_t size : sizes) {
        for (const std::uint32_t divisor : {2u, 4u, 32u, 256u}) {
            for (const auto shape :
                 {WaveShape::Sine, WaveShape::Square, WaveShape::Triangle, WaveShape::Saw}) {
                for (const auto f : {std::optional<long double>{}, std::optional(kF105)}) {
                    SCOPED_TRACE(testing::Message()
                                 << "size " << size << " @ " << divisor << " shape "
                                 << static_cast<int>(shape) << (f ? " Freq_Div" : ""));
                    std::vector<std::uint16_t> fast(size);
                    synthesize(shape, wave_period(size, divisor, f), fast);
                    EXPECT_EQ(fast, reference_wave(shape, size, divisor, f));
                }
            }
        }
    }
}

TEST(WaveSynth, PeriodsBelowOneSampleFollowTheDefinitionToo) {
    // Freq_Div below 1 at CLK/2: more cycles than samples (beyond 2^25 cycles the definition
    // itself computes them).
    for (const char* text : {"0.01", "0.00001"}) {
        // At 0.01 the buffer holds about 204,800 cycles, and at 0.00001 about 204.8 million, which
        // is past the 2^25 mark. One text thus falls on either side of it.
        const long double f = *parse_float(text);
        for (const auto shape :
             {WaveShape::Sine, WaveShape::Square, WaveShape::Triangle, WaveShape::Saw}) {
            SCOPED_TRACE(testing::Message() << text << " shape " << static_cast<int>(shape));
            std::vector<std::uint16_t> fast(4096);
            synthesize(shape, wave_period(4096, 2, f), fast);
            EXPECT_EQ(fast, reference_wave(shape, 4096, 2, f));
        }
    }
}

TEST(WaveSynth, MakeWaveformIsSynthesisOfTheRequest) {
    // The request lists the divisor before the size, while wave_period takes the size first. Both
    // are plain integers, so swapping them would compile.
    const WaveRequest request{WaveShape::Triangle, 16, 8192, kF105};
    std::vector<std::uint16_t> expected(8192);
    synthesize(WaveShape::Triangle, wave_period(8192, 16, kF105), expected);
    EXPECT_EQ(make_waveform(request), expected);
    // One sample above the maximum must be refused with an exception instead of returning a
    // shortened buffer.
    EXPECT_THROW(make_waveform({WaveShape::Sine, 32, kMaxWaveSize + 1, {}}), std::invalid_argument);
}

TEST(MemorySizeItem, CommasRemoved) {
    EXPECT_EQ(memory_size_of_item("16,775,168"), 16'775'168u);
    EXPECT_EQ(memory_size_of_item("48"), 48u);
    try {
        // The message quotes the text after its commas are removed, so "1,0x" is reported as
        // "10x".
        memory_size_of_item("1,0x");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "\"10x\" is an invalid integer");
    }
}

// Leading spaces and a plus sign are accepted, but the rest of the text must be a decimal number
// to its last character. A trailing space, a decimal comma, hexadecimal, inf and nan give no
// value, and neither does 1e99999, which is too large for the type.
TEST(FloatText, Notation) {
    struct Case {
        std::string text;
        std::optional<long double> expected;
    } const cases[] = {
        {"1.05", 1.05L},   {" 1.05", 1.05L}, {"+2", 2.0L}, {"-0.5", -0.5L}, {"1e3", 1000.0L},
        {"2.5E-1", 0.25L}, {".5", 0.5L},     {"5.", 5.0L}, {"1,05", {}},    {"1.05 ", {}},
        {"", {}},          {"abc", {}},      {"inf", {}},  {"nan", {}},     {"1e", {}},
        {".", {}},         {"--1", {}},      {"0x10", {}}, {"1e99999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_float(c.text), c.expected);
    }
    // The nearest extended value, not a double's.
    EXPECT_EQ(*parse_float("1.05"), 1.05L);
    // This holds where long double is wider than double: widening the double nearest to 1.05 keeps
    // its rounding error. It would catch a parser that goes through double on the way.
    EXPECT_NE(*parse_float("1.05"), static_cast<long double>(1.05));
    try {
        // Where parse_float returns an empty optional, float_of_text throws and quotes the text
        // unchanged, comma included.
        float_of_text("1,05");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "\"1,05\" is an invalid float");
    }
}

}  // namespace
}  // namespace qvx::waves
