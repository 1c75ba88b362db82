// Divider search for a sample-clock rate: the direct search against the plain scan.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "driver/clock_search.h"

namespace {

// Rates that cost the scan little (bottom of the largest divider) up to the most (top of the
// smallest divider, after scanning every other divider in full).
const double kRates[] = {25e6, 46.95e6, 123'456'789, 1e9, 2.5e9, 4e9, 6e9};

std::vector<double> random_rates() {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> rate(25e6, 6e9);
    std::vector<double> rates(4096);
    for (auto& r : rates) r = rate(random);
    return rates;
}

void BM_DirectSearch_RandomRates(benchmark::State& state) {
    const auto rates = random_rates();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvx::find_clock_setting(rates[i]));
        i = (i + 1) % rates.size();
    }
}
BENCHMARK(BM_DirectSearch_RandomRates);

void BM_DirectSearch(benchmark::State& state) {
    const double rate = kRates[state.range(0)];
    state.SetLabel(std::to_string(static_cast<long long>(rate)) + " Hz");
    for (auto _ : state) benchmark::DoNotOptimize(qvx::find_clock_setting(rate));
}
BENCHMARK(BM_DirectSearch)->DenseRange(0, std::size(kRates) - 1);

void BM_Scan(benchmark::State& state) {
    const double rate = kRates[state.range(0)];
    state.SetLabel(std::to_string(static_cast<long long>(rate)) + " Hz");
    for (auto _ : state) benchmark::DoNotOptimize(qvx::scan_clock_setting(rate));
}
BENCHMARK(BM_Scan)->DenseRange(0, std::size(kRates) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
