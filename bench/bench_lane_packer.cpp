// Speed of packing samples into lane planes, the host's only real work in a download: every plane
// of a model built from the whole waveform into one reused buffer, as a download does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "driver/lane_packer.h"

namespace {

using qvx::CardModel;
using qvx::PackKernel;

std::vector<std::uint16_t> random_samples(std::size_t n) {
    std::vector<std::uint16_t> samples(n);
    std::mt19937 random(7);
    for (auto& s : samples) s = static_cast<std::uint16_t>(random());
    return samples;
}

// args: model (0 two-channel, 1 one-channel), kernel.
void BM_PackPlanes(benchmark::State& state) {
    const auto model = state.range(0) == 0 ? CardModel::TwoChannel : CardModel::OneChannel;
    const auto kernel = static_cast<PackKernel>(state.range(1));
    if (!qvx::pack_kernel_supported(kernel)) {
        state.SkipWithError("kernel not supported on this processor");
        return;
    }
    const std::size_t n = model == CardModel::TwoChannel ? 8'388'608 : 16'777'216;
    const auto samples = random_samples(n);
    std::vector<std::uint16_t> plane(qvx::waveform_words(model, n));
    const unsigned halves = model == CardModel::TwoChannel ? 1 : 2;
    for (auto _ : state) {
        for (unsigned half = 0; half < halves; ++half) {
            for (unsigned shift : {0u, 4u, 8u}) {
                qvx::pack_plane(samples, model, {half, shift}, plane, kernel);
                benchmark::ClobberMemory();
            }
        }
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 2));
}

void kernel_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"one_channel", "kernel"});
    for (int model : {0, 1}) {
        for (int kernel : {0, 1, 2}) b->Args({model, kernel});
    }
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_PackPlanes)->Apply(kernel_args);

}  // namespace
