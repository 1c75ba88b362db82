// Control actions against a simulated card, batched (one transfer per action) and write by write
// (QUORVEX_UNBATCHED=1): host time per action, and the counters that decide the time on a real
// card: USB transfers per action and the time modelled at 125 us per transfer plus 35 MB/s.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/timing.h"
#include "driver/usb_transport.h"
#include "sim/simulator.h"

namespace {

// One opened, initialised two-channel card whose writes are logged only as far as counting goes.
struct ClockedCard {
    explicit ClockedCard(bool batched) {
        sim::Simulator::instance().set_trace_path("");
        sim::Simulator::instance().configure("Quorvex_E_SN00218_M2", sim::WireRecord::On);
        d2xx::use_simulator();
        qvx::reset_state();
        qvx::set_sleep_function([](unsigned) {});
        qvx::set_batching(batched);
        Quorvex_GetNumCards();
        Quorvex_Open(1);
        Quorvex_Initialize(1);
    }
    ~ClockedCard() {
        Quorvex_Close(1);
        qvx::set_batching(true);
        qvx::set_sleep_function({});
    }
    sim::Device& device() { return sim::Simulator::instance().device(0); }
};

template <typename Action>
void run_action(benchmark::State& state, Action action) {
    ClockedCard card(state.range(0) != 0);
    std::size_t transfers = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        card.device().clear_log();
        action();
        for (const auto& write : card.device().writes()) {
            ++transfers;
            bytes += write.size();
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["transfers"] = static_cast<double>(transfers) / n;
    state.counters["modelled_ms"] =
        1e3 * (static_cast<double>(transfers) * 125e-6 + static_cast<double>(bytes) / 35e6) / n;
}

void BM_SetClkRate(benchmark::State& state) {
    run_action(state, [] { benchmark::DoNotOptimize(Quorvex_SetClkRate(1, 2.5e9)); });
}
void BM_Run(benchmark::State& state) {
    run_action(state, [] { benchmark::DoNotOptimize(Quorvex_Run(1, 1)); });
}
void BM_SoftTrigger(benchmark::State& state) {
    run_action(state, [] { benchmark::DoNotOptimize(Quorvex_SoftTrigger(1)); });
}

}  // namespace

// Argument: 1 batched, 0 write by write.
BENCHMARK(BM_SetClkRate)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Run)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoftTrigger)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
