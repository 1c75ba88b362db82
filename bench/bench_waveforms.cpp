// Waveform synthesis of the largest memory size, against the plain 80-bit evaluation, and the
// waveform text reader on the largest file the Load File button accepts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "waveforms/float_text.h"
#include "waveforms/wave_synth.h"
#include "waveforms/wave_text.h"

namespace {

using qvx::waves::WaveShape;

// 2^24 - 2,048, so 16 and the divisors used below (2, 4, 32 and 256) all divide it without
// remainder.
constexpr std::uint32_t kLargest = 16'775'168;

// Arguments: shape index, divisor, Freq_Div 1.05 applied (0/1).
void BM_Synthesize(benchmark::State& state) {
    const auto shape = static_cast<WaveShape>(state.range(0));
    const auto divisor = static_cast<std::uint32_t>(state.range(1));
    // Stays empty when the third argument is 0, the same case BM_SynthesizeByDefinitionSixteenth
    // asks for with std::nullopt.
    std::optional<long double> f;
    if (state.range(2) != 0) f = qvx::waves::parse_float("1.05");
    const auto period = qvx::waves::wave_period(kLargest, divisor, f);
    std::vector<std::uint16_t> out(kLargest);
    for (auto _ : state) {
        qvx::waves::synthesize(shape, period, out);
        // Handing out the pointer and then clobbering memory makes the compiler treat the samples
        // as read. Without the pair it could drop stores that the next pass overwrites.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLargest);
}
// The two products add up: 4 x 1 x 2 = 8 runs at divisor 32, then 3 x 3 x 1 = 9 runs at the other
// divisors without Freq_Div, 17 in all.
BENCHMARK(BM_Synthesize)
    ->ArgNames({"shape", "N", "freq_div"})
    ->ArgsProduct({{0, 1, 2, 3}, {32}, {0, 1}})
    ->ArgsProduct({{0, 2, 3}, {2, 4, 256}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The definition evaluated sample by sample, on 1/16 of the largest size (scale by 16).
void BM_SynthesizeByDefinitionSixteenth(benchmark::State& state) {
    const auto shape = static_cast<WaveShape>(state.range(0));
    // The period comes from the full size, not from the shorter buffer, so these 1,048,448 samples
    // follow the same waveform as BM_Synthesize at divisor 32.
    const auto period = qvx::waves::wave_period(kLargest, 32, std::nullopt);
    std::vector<std::uint16_t> out(kLargest / 16);
    for (auto _ : state) {
        qvx::waves::synthesize_by_definition(shape, period, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts only the samples made, so items per second compares directly with BM_Synthesize; only
    // the times need the factor 16.
    state.SetItemsProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_SynthesizeByDefinitionSixteenth)
    ->ArgName("shape")
    ->Arg(0)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// 8,388,608 lines of values 0..4095 (LF), read from the file and converted.
class WaveFile {
  public:
    WaveFile() {
        // A writable array, because mkstemp replaces the X's in place with the name it picked.
        char pattern[] = "/tmp/qvx_bench_wave_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        path_ = pattern;
        // The fixed seed gives the same file contents on every run.
        std::mt19937 random(7);
        std::string text;
        // At most four digits and the LF per line, so the text never outgrows this reservation.
        text.reserve(std::size_t{8'388'608} * 5);
        for (std::size_t i = 0; i < 8'388'608; ++i) {
            text += std::to_string(random() % 4096);
            text += '\n';
        }
        // The temporary stream is flushed and closed at the end of this statement, before a
        // benchmark opens the path.
        std::ofstream(path_, std::ios::binary) << text;
        bytes_ = text.size();
    }
    ~WaveFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }
    std::size_t bytes() const { return bytes_; }

  private:
    std::string path_;
    std::size_t bytes_ = 0;
};

void BM_ReadWaveFile(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count;
    // static builds the file once and removes it at program exit.
    static const WaveFile file;
    std::vector<std::uint16_t> out(qvx::waves::kLoadFileLimits.max_lines);
    for (auto _ : state) {
        const auto result =
            qvx::waves::read_wave_file(file.path(), qvx::waves::kLoadFileLimits, out);
        if (!result.ok() || result.samples != 8'388'608) state.SkipWithError("file not accepted");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes()));
    state.SetItemsProcessed(state.iterations() * 8'388'608);
}
BENCHMARK(BM_ReadWaveFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
