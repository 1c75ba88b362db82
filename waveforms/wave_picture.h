// The waveform picture: what each channel of a card plays, drawn with QtGui into any paint device
// (the window's Preview page, an image for quorvex-wave --png). One band per channel: the codes
// 0..4095 with the 12-bit range marked, the pads as flat runs at their levels, segment boundaries
// with their loop counts and trigger waits written at the top; below the bands an axis in samples
// and in time at the card's sample clock.
//
// Each pixel column of a plot shows the lowest and highest code of the samples it covers
// (column_span), taken from the waveform's min/max pyramid, so drawing costs the same at every
// zoom.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "waveforms/played_wave.h"
#include "waveforms/wave_view.h"

namespace qvx::waves {

struct ChannelPicture {
    QString title;                              // "CH1"
    const PlayedWave* wave = nullptr;           // nullptr: never downloaded
    std::span<const std::uint16_t> codes;       // the waveform's codes; empty: the pyramid alone
    std::optional<std::int32_t> failed_status;  // the last download failed with this status
};

// Colours a test can look for.
inline const QColor kTraceColour{0x1f, 0x4f, 0xbf};
inline const QColor kPadColour{0xe0, 0x80, 0x10};
inline const QColor kBoundaryColour{0x20, 0x9a, 0x40};
inline const QColor kFailureColour{0xc8, 0x10, 0x10};
inline const QColor kRailColour{0x80, 0x80, 0x80};

struct PictureLayout {
    std::vector<QRect> plots;         // one per channel: the band the codes 0..4095 are drawn in
    std::vector<QRect> label_strips;  // above each plot: segment labels, failure line
    QRect axis;                       // below the last plot
};
PictureLayout picture_layout(QSize size, int channels);

// Pixel row of a code in a plot: 4095 on its top row, 0 on its bottom row.
int code_y(const QRect& plot, int code);

// The timeline all channels' pictures together span, across `columns`.
ViewLimits view_limits(std::span<const ChannelPicture> channels, int columns);

// Lowest and highest code per column of the plot (empty where the column shows no sample), and
// whether the column lies entirely in a pad.
struct ColumnEnvelope {
    std::vector<CodeRange> ranges;
    std::vector<bool> in_pad;
};
ColumnEnvelope column_envelope(const ChannelPicture& channel, const ViewWindow& view, int columns);

void draw_picture(QPainter& painter, QSize size, std::span<const ChannelPicture> channels,
                  const ViewWindow& view, double clock_hz);
QImage picture_image(QSize size, std::span<const ChannelPicture> channels, const ViewWindow& view,
                     double clock_hz);

// A time in seconds with its unit: "617.0 ns", "1.250 us".
QString time_text(double seconds);

// The status line for the timeline position under the pointer: sample index (or the pad), time
// from the start of the waveform, and each channel's code there.
QString pointer_text(std::span<const ChannelPicture> channels, double position, double clock_hz);

}  // namespace qvx::waves
