// The command-file poll and the sample-loading commands.
//
// The idle tick (no "qvx_cmd.txt") runs every millisecond for the life of the server: its cost and
// its allocations (counted by replacing the global allocation functions) are reported. A "Load"
// of a large waveform file is compared with the waveform reader alone on the same file: the
// interpreter adds no work per line. The card is not open, so the driver refuses the download at
// once and only the reading and converting is timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "commands/command_poller.h"
#include "commands/command_server.h"
#include "commands/interpreter.h"
#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "sim/simulator.h"
#include "waveforms/wave_text.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

[[gnu::noinline]] void* counted_alloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void counted_free(void* p) {
    std::free(p);
}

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

namespace {

namespace fs = std::filesystem;

class Folder {
  public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "qvx_bench_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void BM_IdleTick(benchmark::State& state) {
    Folder folder;
    qvx::cmd::CommandPoller poller((folder.path() / "qvx_cmd.txt").string());
    const std::size_t before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(poller.tick());
    state.counters["allocations_per_tick"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdleTick);

// A waveform file of n lines of 4-digit samples.
std::string make_wave(const Folder& folder, std::size_t n) {
    const fs::path path = folder.path() / "wave.txt";
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < n; ++i) out << (i * 37) % 4096 << '\n';
    return path.string();
}

void no_cards() {
    sim::Simulator::instance().set_trace_path("");
    sim::Simulator::instance().configure("Quorvex_E_SN00218_M2");
    d2xx::use_simulator();
    qvx::reset_state();
}

void BM_LoadCommand(benchmark::State& state) {
    no_cards();
    Folder folder;
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string path = make_wave(folder, n);
    const std::string line = "Load " + path;
    for (auto _ : state) benchmark::DoNotOptimize(qvx::cmd::run_command_text(line));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_LoadCommand)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_WaveReaderAlone(benchmark::State& state) {
    Folder folder;
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string path = make_wave(folder, n);
    auto buffer = std::make_unique_for_overwrite<std::uint16_t[]>(8'388'608);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvx::waves::read_wave_file(path, qvx::waves::kCommandFileLimits,
                                                            {buffer.get(), 8'388'608}));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WaveReaderAlone)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// quorvex-cmd's whole path for an 8,388,608-line Load: the poll finds "qvx_cmd.txt", reads and
// deletes it, reads and converts the waveform file, downloads it to the simulated one-channel card
// 1 (arg 1; arg 0: no card open, the driver refuses at once) and writes the summary line to the
// log. The server keeps its working storage between files, as quorvex-cmd does.
void BM_LoadFileToLogLine(benchmark::State& state) {
    const bool card = state.range(0) != 0;
    sim::Simulator::instance().set_trace_path("");
    sim::Simulator::instance().configure("Quorvex_Z_ThrxB_SN0316_M16");
    d2xx::use_simulator();
    qvx::reset_state();
    if (card) {
        Quorvex_GetNumCards();
        Quorvex_Open(1);
    }
    Folder folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    make_wave(folder, 8'388'608);
    std::ostringstream err, log;
    {
        qvx::cmd::CommandServer server(err, &log);
        for (auto _ : state) {
            state.PauseTiming();
            { std::ofstream("qvx_cmd.txt", std::ios::binary) << "Load wave.txt\n"; }
            log.str({});
            state.ResumeTiming();
            server.tick();
            if (log.str().find(card ? "1 of 1 lines run" : "1 line with a driver error") ==
                std::string::npos) {
                state.SkipWithError(("unexpected log: " + log.str()).c_str());
                break;
            }
            state.PauseTiming();
            sim::Simulator::instance().device(0).clear_log();
            state.ResumeTiming();
        }
    }
    fs::current_path(previous);
    if (card) Quorvex_Close(1);
}
BENCHMARK(BM_LoadFileToLogLine)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
