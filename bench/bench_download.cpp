// A whole single-segment download against a simulated card whose writes are discarded: the time
// the host needs to build and hand over the code list and every lane, and the memory it takes
// beyond the caller's samples (counted by replacing the global allocation functions).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "sim/simulator.h"

namespace {

std::atomic<std::size_t> g_live_bytes{0};
std::atomic<std::size_t> g_peak_bytes{0};

// Each block carries its size in a 16-byte prefix.
constexpr std::size_t kPrefix = 16;

void* counted_alloc(std::size_t size) {
    auto* base = static_cast<unsigned char*>(std::malloc(size + kPrefix));
    if (base == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(base) = size;
    const std::size_t live = g_live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = g_peak_bytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {
    }
    return base + kPrefix;
}

void counted_free(void* p) {
    if (p == nullptr) return;
    auto* base = static_cast<unsigned char*>(p) - kPrefix;
    g_live_bytes.fetch_sub(*reinterpret_cast<std::size_t*>(base), std::memory_order_relaxed);
    std::free(base);
}

struct OpenCard {
    std::int32_t card;
    explicit OpenCard(bool one_channel) : card(one_channel ? 2 : 1) {
        sim::Simulator::instance().configure("Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16");
        d2xx::use_simulator();
        qvx::reset_state();
        Quorvex_GetNumCards();
        Quorvex_Open(card);
        sim::Device& device = sim::Simulator::instance().device(static_cast<std::size_t>(card - 1));
        device.set_logging(false);
        device.set_discard_writes(true);
    }
    ~OpenCard() { Quorvex_Close(card); }
};

// args: one-channel card, samples.
void BM_CreateSingleSegment(benchmark::State& state) {
    const bool one_channel = state.range(0) != 0;
    const auto n = static_cast<std::uint32_t>(state.range(1));
    OpenCard open(one_channel);
    std::vector<std::uint16_t> samples(n);
    std::mt19937 random(3);
    for (auto& s : samples) s = static_cast<std::uint16_t>(random() & 0xFFF);

    std::size_t peak_extra = 0;
    for (auto _ : state) {
        const std::size_t before = g_live_bytes.load();
        g_peak_bytes.store(before);
        const std::int32_t status = Quorvex_CreateSingleSegment(
            static_cast<std::uint32_t>(open.card), 1, n, 1, 2047, 2047, samples.data(), 0);
        if (status != 0) {
            state.SkipWithError("download refused or failed");
            return;
        }
        peak_extra = std::max(peak_extra, g_peak_bytes.load() - before);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
    state.counters["peak_extra_MiB"] = static_cast<double>(peak_extra) / (1 << 20);
    state.counters["extra_per_waveform"] = static_cast<double>(peak_extra) / (2.0 * n);
}
// 8,388,608 samples on the one-channel card; on the two-channel card the largest whole-block
// count whose last block still fits End_Block (8,388,608 itself is refused there).
BENCHMARK(BM_CreateSingleSegment)
    ->ArgNames({"one_channel", "samples"})
    ->Args({1, 8'388'608})
    ->Args({0, 8'388'512})
    ->Unit(benchmark::kMillisecond);

// The first and the second full-size download after the card is opened, each timed on its own,
// with the memory each takes fresh from the allocator (beyond what it held before). args: as above.
void BM_FirstAndSecondDownload(benchmark::State& state) {
    const bool one_channel = state.range(0) != 0;
    const auto n = static_cast<std::uint32_t>(state.range(1));
    std::vector<std::uint16_t> samples(n);
    std::mt19937 random(3);
    for (auto& s : samples) s = static_cast<std::uint16_t>(random() & 0xFFF);

    double first_ms = 0;
    double second_ms = 0;
    std::size_t first_fresh = 0;
    std::size_t second_fresh = 0;
    for (auto _ : state) {
        state.PauseTiming();
        OpenCard open(one_channel);
        state.ResumeTiming();
        for (int round = 0; round < 2; ++round) {
            const std::size_t before = g_live_bytes.load();
            g_peak_bytes.store(before);
            const auto start = std::chrono::steady_clock::now();
            const std::int32_t status = Quorvex_CreateSingleSegment(
                static_cast<std::uint32_t>(open.card), 1, n, 1, 2047, 2047, samples.data(), 0);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (status != 0) {
                state.SkipWithError("download refused or failed");
                return;
            }
            const std::size_t fresh = g_peak_bytes.load() - before;
            (round == 0 ? first_ms : second_ms) += took.count();
            (round == 0 ? first_fresh : second_fresh) = fresh;
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first_ms / iterations;
    state.counters["second_ms"] = second_ms / iterations;
    state.counters["first_fresh_MiB"] = static_cast<double>(first_fresh) / (1 << 20);
    state.counters["second_fresh_MiB"] = static_cast<double>(second_fresh) / (1 << 20);
}
BENCHMARK(BM_FirstAndSecondDownload)
    ->ArgNames({"one_channel", "samples"})
    ->Args({1, 8'388'608})
    ->Args({0, 8'388'512})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
