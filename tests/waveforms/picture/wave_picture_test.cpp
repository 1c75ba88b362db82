// The waveform picture rendered into images of fixed sizes: the trace where the samples put it,
// the pads at their levels, segment boundaries and their labels where the segments start, the
// channel notes, and the pointer's status text.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cmath>
#include <numbers>
#include <vector>

#include "picture_probe.h"
#include "waveforms/played_wave.h"
#include "waveforms/wave_picture.h"

namespace qvx::waves {
namespace {

using qvx_test::has_colour;
using qvx_test::has_tint;
using qvx_test::trace_rows;

TSegment segment_of(const std::vector<std::uint16_t>& samples, std::uint64_t loops,
                    std::uint64_t trig_wait) {
    return {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(samples.data())),
            samples.size(), loops, trig_wait};
}

ChannelDownload single(const std::vector<std::uint16_t>& samples, std::int32_t start_pad,
                       std::int32_t end_pad) {
    const TSegment one = segment_of(samples, 1, 0);
    return channel_download(DownloadRecord{1, 1, {&one, 1}, true, false, start_pad, end_pad, 0},
                            false);
}

struct Rendered {
    QImage image;
    PictureLayout layout;
    ViewWindow view;
};

Rendered render(QSize size, const std::vector<ChannelPicture>& channels,
                std::optional<ViewWindow> view = {}) {
    Rendered r;
    r.layout = picture_layout(size, static_cast<int>(channels.size()));
    const int columns = r.layout.plots.front().width();
    r.view = view ? *view : show_all(view_limits(channels, columns));
    r.image = picture_image(size, channels, r.view, 2.0e9);
    EXPECT_EQ(r.image.size(), size);
    return r;
}

TEST(WavePicture, ASquareWavesColumnsReachBothRails) {
    // 16 periods of 64 samples: every column of the whole view spans a full period or an edge.
    std::vector<std::uint16_t> square(1024);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 32) % 2 ? 0 : 4095;
    const ChannelDownload d = single(square, 2047, 2047);
    const Rendered r = render({900, 400}, {{QStringLiteral("CH1"), d.wave.get(), *d.codes, {}}},
                              ViewWindow{0, 4});  // 4 samples per column, from sample 0
    const QRect& plot = r.layout.plots[0];
    int both = 0;
    // The last column reaches the end pad.
    for (int c = 0; c < 255; ++c) {
        const auto rows = trace_rows(r.image, plot, plot.left() + c);
        ASSERT_TRUE(rows) << c;
        // Columns holding an edge reach both rails; the others sit on one.
        const bool edge = c % 8 == 7;
        EXPECT_EQ(rows->first, edge || (c / 8) % 2 == 0 ? code_y(plot, 4095) : code_y(plot, 0))
            << c;
        EXPECT_EQ(rows->second, edge || (c / 8) % 2 == 1 ? code_y(plot, 0) : code_y(plot, 4095))
            << c;
        both += edge;
    }
    EXPECT_EQ(both, 31);
    EXPECT_EQ(code_y(plot, 4095), plot.top());
    EXPECT_EQ(code_y(plot, 0), plot.bottom());
}

TEST(WavePicture, ASinesPeakLandsInItsColumn) {
    // One period of 1000 samples, peak at sample 250, one sample per column from sample 0.
    std::vector<std::uint16_t> sine(1000);
    for (std::size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<std::uint16_t>(
            std::lround(2047.5 + 2047.5 * std::sin(2 * std::numbers::pi * i / 1000.0)));
    }
    const ChannelDownload d = single(sine, 2047, 2047);
    const Rendered r = render({1100, 300}, {{QStringLiteral("CH1"), d.wave.get(), *d.codes, {}}},
                              ViewWindow{0, 1});
    const QRect& plot = r.layout.plots[0];
    // The columns that reach the top row lie symmetrically about the peak; column c shows samples
    // c and c + 1, so their middle is 249.5.
    int first = -1;
    int last = -1;
    for (int c = 0; c < 999; ++c) {
        const auto rows = trace_rows(r.image, plot, plot.left() + c);
        ASSERT_TRUE(rows);
        if (rows->first == plot.top()) {
            if (first < 0) first = c;
            last = c;
        }
    }
    ASSERT_GE(first, 0);
    EXPECT_NEAR((first + last) / 2.0, 249.5, 1.0);
    EXPECT_LT(last - first, 40);
    const auto at_peak = trace_rows(r.image, plot, plot.left() + 250);
    EXPECT_EQ(at_peak->first, plot.top());
    const auto at_trough = trace_rows(r.image, plot, plot.left() + 750);
    EXPECT_EQ(at_trough->second, plot.bottom());
}

TEST(WavePicture, PadsAreFlatRunsAtTheirLevels) {
    const std::vector<std::uint16_t> samples(320, 3000);
    const ChannelDownload d = single(samples, 100, 0x1000 + 4000);  // bits 12-15 ignored
    // The whole timeline: 48 + 320 + 48 samples over the plot.
    const Rendered r = render({600, 300}, {{QStringLiteral("CH1"), d.wave.get(), *d.codes, {}}});
    const QRect& plot = r.layout.plots[0];
    const auto column_of = [&](double position) {
        return plot.left() + static_cast<int>(r.view.column_of(position));
    };
    for (const double position : {-47.0, -30.0, -5.0}) {
        const int x = column_of(position);
        EXPECT_EQ(r.image.pixelColor(x, code_y(plot, 100)), kPadColour) << position;
        EXPECT_EQ(trace_rows(r.image, plot, x), std::pair(code_y(plot, 100), code_y(plot, 100)));
    }
    for (const double position : {325.0, 360.0}) {
        const int x = column_of(position);
        EXPECT_EQ(r.image.pixelColor(x, code_y(plot, 4000)), kPadColour) << position;
        EXPECT_EQ(trace_rows(r.image, plot, x), std::pair(code_y(plot, 4000), code_y(plot, 4000)));
    }
    EXPECT_EQ(r.image.pixelColor(column_of(160), code_y(plot, 3000)), kTraceColour);
}

TEST(WavePicture, SegmentBoundariesAndLabelsAtTheirSamples) {
    const std::vector<std::uint16_t> a(256, 1000);
    const std::vector<std::uint16_t> b(512, 3000);
    const std::vector<std::uint16_t> c(256, 2000);
    const TSegment list[] = {segment_of(a, 2, 0), segment_of(b, 7, 1), segment_of(c, 0, 0)};
    const ChannelDownload d =
        channel_download(DownloadRecord{1, 1, list, false, false, 2047, 2047, 0}, false);
    const Rendered r = render({1200, 360}, {{QStringLiteral("CH1"), d.wave.get(), *d.codes, {}}});
    const QRect& plot = r.layout.plots[0];
    const QRect& strip = r.layout.label_strips[0];
    for (const std::int64_t boundary : {0, 256, 768, 1024}) {
        SCOPED_TRACE(boundary);
        const int x = plot.left() +
                      static_cast<int>(std::floor(r.view.column_of(static_cast<double>(boundary))));
        // The dashed line runs through the label strip and the plot.
        EXPECT_TRUE(has_colour(r.image, QRect(x, strip.top(), 1, plot.bottom() - strip.top()),
                               kBoundaryColour));
        EXPECT_FALSE(
            has_colour(r.image, QRect(x - 3, strip.top(), 2, strip.height()), kBoundaryColour));
        if (boundary < 1024) {
            // The segment's label starts just right of its line.
            EXPECT_TRUE(
                has_tint(r.image, QRect(x + 3, strip.top(), 12, strip.height()), kBoundaryColour));
        }
    }
    // Labels are as wide as their text: the one of the second segment is the longest.
    const auto label_width = [&](std::int64_t from, std::int64_t to) {
        const int x0 =
            plot.left() + static_cast<int>(r.view.column_of(static_cast<double>(from))) + 3;
        const int x1 =
            plot.left() + static_cast<int>(r.view.column_of(static_cast<double>(to))) - 3;
        int last = x0;
        for (int x = x0; x < x1; ++x) {
            if (has_tint(r.image, QRect(x, strip.top(), 1, strip.height()), kBoundaryColour)) {
                last = x;
            }
        }
        return last - x0;
    };
    EXPECT_GT(label_width(256, 768), label_width(0, 256) + 20);  // "loops 7, trig wait"
    EXPECT_GT(label_width(768, 1024), label_width(0, 256));      // "loops 0=inf"
}

TEST(WavePicture, ChannelNotesAndTheOneChannelLayout) {
    const std::vector<std::uint16_t> samples(64, 2047);
    const ChannelDownload d = single(samples, 2047, 2047);
    const std::vector<ChannelPicture> two{
        {QStringLiteral("CH1"), d.wave.get(), *d.codes, 4},
        {QStringLiteral("CH2"), nullptr, {}, {}},
    };
    const Rendered r = render({800, 500}, two);
    ASSERT_EQ(r.layout.plots.size(), 2u);
    EXPECT_LT(r.layout.plots[0].bottom(), r.layout.label_strips[1].top());
    // The failure line in the first band's strip, nothing red in the second; the second plot has
    // no trace but its text.
    EXPECT_TRUE(has_tint(r.image, r.layout.label_strips[0], kFailureColour));
    EXPECT_FALSE(has_tint(r.image, r.layout.label_strips[1], kFailureColour));
    EXPECT_TRUE(trace_rows(r.image, r.layout.plots[0], r.layout.plots[0].center().x()));
    EXPECT_FALSE(has_colour(r.image, r.layout.plots[1], kTraceColour));
    EXPECT_FALSE(has_colour(r.image, r.layout.plots[1], kPadColour));

    const Rendered one = render({800, 500}, {two[0]});
    ASSERT_EQ(one.layout.plots.size(), 1u);
    EXPECT_GT(one.layout.plots[0].height(), 2 * r.layout.plots[0].height());
}

TEST(WavePicture, PointerTextNamesSampleTimeAndCodes) {
    std::vector<std::uint16_t> samples(64);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(i * 10);
    const ChannelDownload d = single(samples, 7, 9);
    const std::vector<ChannelPicture> channels{{QStringLiteral("CH1"), d.wave.get(), *d.codes, {}},
                                               {QStringLiteral("CH2"), nullptr, {}, {}}};
    EXPECT_EQ(pointer_text(channels, 25.6, 2.0e9),
              QStringLiteral("sample 25   time 12.50 ns   code CH1 250"));
    EXPECT_EQ(pointer_text(channels, -3, 0), QStringLiteral("start pad, sample -3   code CH1 7"));
    EXPECT_EQ(pointer_text(channels, 64, 1.0e9),
              QStringLiteral("end pad, sample 64   time 64.00 ns   code CH1 9"));
    EXPECT_EQ(pointer_text(channels, 500, 1.0e9), QString());
    // Without the samples, the 64-sample block's range.
    const std::vector<ChannelPicture> coarse{{QStringLiteral("CH1"), d.wave.get(), {}, {}}};
    EXPECT_EQ(pointer_text(coarse, 5, 0), QStringLiteral("sample 5   code CH1 0..630"));
}

// Channel 1's 64 samples under the code list of a 2048-sample download to channel 2: its memory
// after its end pad and zeros is unknown, and the band says so.
TEST(WavePicture, AChannelUnderTheOtherChannelsCodeList) {
    const std::vector<std::uint16_t> samples(64, 1000);
    const ChannelDownload d = single(samples, 7, 9);
    const std::vector<std::uint16_t> longer(2048, 3000);
    const TSegment one = segment_of(longer, 1, 0);
    const auto played = played_under(
        *d.wave, code_list_of(DownloadRecord{1, 2, {&one, 1}, true, false, 0, 0, 0}, false), 2);
    const ChannelDownload other =
        channel_download(DownloadRecord{1, 2, {&one, 1}, true, false, 0, 0, 0}, false);
    const std::vector<ChannelPicture> channels{
        {QStringLiteral("CH1"), played.get(), samples, {}},
        {QStringLiteral("CH2"), other.wave.get(), *other.codes, {}}};
    EXPECT_EQ(pointer_text(channels, 70, 0), QStringLiteral("sample 70   code CH1 9, CH2 3000"));
    EXPECT_EQ(pointer_text(channels, 500, 0), QStringLiteral("sample 500   code CH1 0, CH2 3000"));
    EXPECT_EQ(pointer_text(channels, 1500, 0),
              QStringLiteral("sample 1500   code CH1 unknown, CH2 3000"));
    EXPECT_EQ(code_list_note(*played),
              "plays under CH2's code list; lanes unknown from sample 1032");
    // Nothing drawn where the memory is unknown; the note at the right of channel 1's strip.
    const Rendered r = render({900, 400}, channels);
    const QRect& plot = r.layout.plots[0];
    const int unknown = plot.left() + static_cast<int>(std::ceil(r.view.column_of(1040)));
    const int end = plot.left() + static_cast<int>(std::floor(r.view.column_of(2048 + 48))) - 1;
    ASSERT_LT(unknown, end);
    for (int x = unknown; x <= end; ++x) EXPECT_FALSE(trace_rows(r.image, plot, x)) << x;
    EXPECT_TRUE(trace_rows(r.image, plot, unknown - 20));
    QRect strip = r.layout.label_strips[0];
    strip.setLeft(strip.right() - 100);
    int marked = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            if (r.image.pixelColor(x, y) != QColor(Qt::white)) ++marked;
        }
    }
    EXPECT_GT(marked, 20);
}

}  // namespace
}  // namespace qvx::waves

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
