// The waveform picture at the largest memory (16,777,216 samples): building the min/max pyramid,
// and redrawing the whole picture (both channels' bands, axis, labels) at every zoom from the
// whole waveform down to 32 columns per sample.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <memory>
#include <vector>

#include "waveforms/played_wave.h"
#include "waveforms/wave_picture.h"
#include "waveforms/wave_pyramid.h"

namespace {

using namespace qvx::waves;

constexpr std::size_t kLargest = 16'777'216;

void gui() {
    static std::unique_ptr<QGuiApplication> application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "quorvex_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

// Codes that change at every sample, so no column is flat.
const std::vector<std::uint16_t>& largest_codes() {
    static const std::vector<std::uint16_t> codes = [] {
        std::vector<std::uint16_t> v(kLargest);
        std::uint32_t x = 1;
        for (auto& c : v) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<std::uint16_t>(x >> 20);
        }
        return v;
    }();
    return codes;
}

void BM_PyramidBuild(benchmark::State& state) {
    const auto& codes = largest_codes();
    for (auto _ : state) {
        WavePyramid pyramid(codes);
        benchmark::DoNotOptimize(pyramid);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLargest));
}
BENCHMARK(BM_PyramidBuild)->Unit(benchmark::kMillisecond);

// A one-channel card's largest download (or two such channels for the two-channel layout),
// redrawn into a 1600 x 800 picture; the argument is samples per column x 32 (0: whole).
void BM_PictureRedraw(benchmark::State& state) {
    gui();
    const auto& codes = largest_codes();
    const TSegment segment{
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(codes.data())), kLargest, 1, 0};
    const ChannelDownload download =
        channel_download(DownloadRecord{1, 1, {&segment, 1}, true, false, 2047, 2047, 0}, true);
    const int channels = static_cast<int>(state.range(1));
    std::vector<ChannelPicture> pictures;
    for (int c = 0; c < channels; ++c) {
        pictures.push_back(
            {QStringLiteral("CH%1").arg(c + 1), download.wave.get(), *download.codes, {}});
    }
    const QSize size(1600, 800);
    const int columns = picture_layout(size, channels).plots.front().width();
    const ViewLimits limits = view_limits(pictures, columns);
    ViewWindow view = show_all(limits);
    if (state.range(0) > 0) {
        // Zoomed about the middle of the waveform.
        view = zoom_at(view, limits, columns / 2.0,
                       (static_cast<double>(state.range(0)) / 32) / view.per_column);
    }
    QImage image(size, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        draw_picture(painter, size, pictures, view, 2.0e9);
    }
    state.counters["samples_per_column"] = view.per_column;
}
BENCHMARK(BM_PictureRedraw)
    ->ArgsProduct({{0, 32 * 4096, 32 * 64, 32 * 63, 32, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_ColumnEnvelope(benchmark::State& state) {
    using namespace qvx::waves;
    const auto& codes = largest_codes();
    const TSegment segment{
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(codes.data())), kLargest, 1, 0};
    const ChannelDownload download =
        channel_download(DownloadRecord{1, 1, {&segment, 1}, true, false, 2047, 2047, 0}, true);
    const ChannelPicture picture{QStringLiteral("CH1"), download.wave.get(), *download.codes, {}};
    const int columns = 1534;
    const ViewLimits limits = view_limits({&picture, 1}, columns);
    ViewWindow view = show_all(limits);
    if (state.range(0) > 0) {
        view = zoom_at(view, limits, columns / 2.0,
                       (static_cast<double>(state.range(0)) / 32) / view.per_column);
    }
    for (auto _ : state) benchmark::DoNotOptimize(column_envelope(picture, view, columns));
}
BENCHMARK(BM_ColumnEnvelope)
    ->Arg(0)
    ->Arg(32 * 64)
    ->Arg(32 * 63)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
}  // namespace
