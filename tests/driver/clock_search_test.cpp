// The direct divider search against the plain scan of every setting, and the documented rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

#include "driver/clock_search.h"

namespace qvx {

void PrintTo(const ClockSetting& s, std::ostream* os) {
    *os << "DIV " << s.div << " INT " << s.int_part << " FRAC " << s.frac << " out " << s.out;
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The scan's answer for many rates in one pass over all settings in scan order. A rate's answer
// is the first setting whose output reaches it, i.e. the first setting at which the running
// maximum of the outputs reaches it; so with the rates sorted ascending, the rates answered by
// each setting are the next ones in sorted order up to its output. No monotonicity is assumed.
std::vector<std::optional<ClockSetting>> scan_many(const std::vector<double>& rates) {
    std::vector<std::size_t> order(rates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return rates[a] < rates[b]; });
    std::vector<std::optional<ClockSetting>> answers(rates.size());
    std::size_t next = 0;
    for (int div = kSynthDivMax; div >= 0; --div) {
        for (int int_part = kSynthIntMin; int_part <= kSynthIntMax; ++int_part) {
            for (int frac = 0; frac <= kSynthFracMax; ++frac) {
                const double out = synth_output(div, int_part, frac);
                while (next < order.size() && rates[order[next]] <= out) {
                    answers[order[next++]] = ClockSetting{div, int_part, frac, out};
                }
            }
        }
    }
    return answers;
}

void add_neighbours(std::vector<double>& rates, double x, int ulps) {
    rates.push_back(x);
    double below = x, above = x;
    for (int i = 0; i < ulps; ++i) {
        below = std::nextafter(below, -kInf);
        above = std::nextafter(above, kInf);
        rates.push_back(below);
        rates.push_back(above);
    }
}

std::vector<double> adversarial_rates() {
    std::vector<double> rates;
    for (int div = 0; div <= kSynthDivMax; ++div) {
        const double scale = std::ldexp(1.0, -div);
        const double step = kPhaseDetectorHz / kSynthMod * scale;
        // Octave boundaries: nominal VCO limits and the first and last settings of the divider.
        for (double edge :
             {3e9 * scale, 6e9 * scale, 6.01e9 * scale, synth_output(div, kSynthIntMin, 0),
              synth_output(div, kSynthIntMax, kSynthFracMax)}) {
            add_neighbours(rates, edge, 3);
            for (double f : {-0.75, -0.5, -0.25, 0.25, 0.5, 0.75}) rates.push_back(edge + f * step);
        }
        // Every step of the lowest and highest INT values and around the integer crossings.
        for (int int_part : {300, 301, 450, 599, 600}) {
            for (int frac = 0; frac <= kSynthFracMax; ++frac) {
                add_neighbours(rates, synth_output(div, int_part, frac), 1);
            }
        }
        // A hair above and below every 37th achievable step, and half-way between steps.
        for (int n = 0; n < (kSynthIntMax - kSynthIntMin + 1) * int(kSynthMod); n += 37) {
            const double out = synth_output(div, kSynthIntMin + n / int(kSynthMod), n % kSynthMod);
            add_neighbours(rates, out, 1);
            rates.push_back(out + 0.5 * step);
        }
    }
    // The limits of the accepted range, and rates outside the synthesiser's reach.
    for (double limit : {25e6, 6e9, 24'999'999.0, 6'000'000'001.0}) add_neighbours(rates, limit, 4);
    for (double outside : {-kInf, -1.0, 0.0, 1.0, 1e6, 6.1e9, 1e12, kInf}) rates.push_back(outside);

    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> linear(25e6, 6e9);
    std::uniform_real_distribution<double> exponent(std::log(20e6), std::log(6.05e9));
    for (int i = 0; i < 20000; ++i) {
        rates.push_back(linear(random));
        rates.push_back(std::exp(exponent(random)));
        rates.push_back(std::round(linear(random)));  // whole hertz, as users type them
    }
    return rates;
}

TEST(ClockSearch, DirectSearchEqualsScanOnAdversarialRates) {
    const auto rates = adversarial_rates();
    const auto expected = scan_many(rates);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < rates.size() && mismatches < 10; ++i) {
        const auto got = find_clock_setting(rates[i]);
        EXPECT_EQ(got, expected[i]) << "rate " << std::hexfloat << rates[i];
        if (got != expected[i]) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << "of " << rates.size() << " rates";
}

// The one-pass reference above stands for the plain scan; check it against the scan itself on a
// few rates from every divider, including the slowest ones (top of the lowest divider).
TEST(ClockSearch, OnePassReferenceEqualsPlainScan) {
    std::vector<double> rates{25e6, 6e9, 6'009'000'000.0, 7e9};
    for (int div = 0; div <= kSynthDivMax; ++div) {
        rates.push_back(std::nextafter(synth_output(div, kSynthIntMax, kSynthFracMax), kInf));
        rates.push_back(synth_output(div, 450, 1000) - 1.0);
    }
    const auto expected = scan_many(rates);
    for (std::size_t i = 0; i < rates.size(); ++i) {
        EXPECT_EQ(scan_clock_setting(rates[i]), expected[i]) << "rate " << rates[i];
    }
}

TEST(ClockSearch, NaNFindsNoSetting) {
    EXPECT_EQ(find_clock_setting(std::nan("")), std::nullopt);
}

struct RateCase {
    double rate;
    int div, int_part, frac;
    double out;
};

TEST(ClockSearch, DocumentedRates) {
    const RateCase cases[] = {
        {25'000'000, 7, 320, 0, 25'000'000},       {46'950'000, 7, 600, 2012, 46'950'029.83},
        {46'960'000, 6, 300, 1140, 46'960'023.87}, {123'456'789, 5, 395, 130, 123'456'891.41},
        {2'500'000'000, 1, 500, 0, 2'500'000'000}, {3'000'000'000, 1, 600, 0, 3'000'000'000},
        {4'000'000'000, 0, 400, 0, 4'000'000'000}, {6'000'000'000, 0, 600, 0, 6'000'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto got = find_clock_setting(c.rate);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->div, c.div);
        EXPECT_EQ(got->int_part, c.int_part);
        EXPECT_EQ(got->frac, c.frac);
        EXPECT_NEAR(got->out, c.out, 0.005);
        EXPECT_GE(got->out, c.rate);
    }
}

}  // namespace
}  // namespace qvx
