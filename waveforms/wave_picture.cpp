/*
 * Paints played waves as stacked channel bands over one shared sample axis. picture_layout divides
 * the area, and draw_picture then fills each band with its code range, title, segment marks, trace
 * and notes before it adds the axis. A ViewWindow translates between samples and pixel columns
 * throughout, so marks, trace and ticks line up. column_envelope reduces the samples under a pixel
 * column to one code range, which keeps the number of rectangles drawn tied to the width and not
 * to the wave's length. picture_image paints the same picture into an image, and pointer_text
 * words the codes at one position.
 */
#include "waveforms/wave_picture.h"

#include <QFont>
#include <QFontMetrics>
#include <QLine>
#include <QList>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace qvx::waves {
namespace {

constexpr int kLeftMargin = 56;  // code labels and channel titles
constexpr int kRightMargin = 10;
constexpr int kTopMargin = 2;
constexpr int kLabelStrip = 16;
constexpr int kHeadroom = 6;  // shaded: outside the DAC's range
constexpr int kBandGap = 4;
constexpr int kAxisHeight = 34;
constexpr int kTickSpacing = 110;  // pixels between axis ticks, about

const QColor kBackground{0xff, 0xff, 0xff};
const QColor kOutsideRange{0xe8, 0xe8, 0xe8};
const QColor kText{0x20, 0x20, 0x20};
const QColor kGrid{0xd0, 0xd0, 0xd0};

// A step of 1, 2 or 5 times a power of ten not below `least`.
double nice_step(double least) {
    // Ticks stand on whole samples, so the step is at least 1. The negated test also sends a NaN
    // this way.
    if (!(least > 1)) return 1;
    // For least = 330 the power is 100; 100 and 200 are too small, so the step becomes 500.
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= least) return m * power;
    }
    // Reached just when rounding in the logarithm puts even ten times the power below least.
    return 10 * power;
}

QString sample_text(std::int64_t sample) {
    return QString::number(sample);
}

// Draws ticks with the sample number and, below it, the time. A clock of zero or less means that
// no time is known: the second line then stays blank and its unit reads "no clock".
void draw_axis(QPainter& painter, const PictureLayout& layout, const ViewWindow& view,
               double clock_hz) {
    const QRect& axis = layout.axis;
    const int columns = axis.width();
    painter.setPen(kText);
    painter.drawLine(axis.left(), axis.top(), axis.right(), axis.top());
    // At 3 samples per column the wanted spacing is 330 samples, which becomes a step of 500, or a
    // tick about every 167 pixels.
    const double step = nice_step(view.per_column * kTickSpacing);
    // Starts at the first multiple of the step inside the view, so labels stay round numbers while
    // scrolling: a view from 1200 with step 500 begins at 1500.
    const double first = std::ceil(view.first / step) * step;
    const QFontMetrics metrics(painter.font());
    const int row = metrics.height();
    for (double s = first; s <= view.position_at(columns); s += step) {
        const int x = axis.left() + static_cast<int>(std::lround(view.column_of(s)));
        // The loop runs up to the position just behind the last column, and rounding may also push
        // a tick past the edge.
        if (x > axis.right()) break;
        painter.drawLine(x, axis.top(), x, axis.top() + 4);
        const auto sample = static_cast<std::int64_t>(std::llround(s));
        // Labels centred on their tick, kept inside the axis at both ends.
        const QString texts[] = {
            sample_text(sample),
            clock_hz > 0 ? time_text(static_cast<double>(sample) / clock_hz) : QString()};
        for (int line = 0; line < 2; ++line) {
            const int width = metrics.horizontalAdvance(texts[line]);
            const int left = std::clamp(x - width / 2, axis.left(), axis.right() + 1 - width);
            painter.drawText(QRect(left, axis.top() + 4 + line * row, width + 1, row),
                             Qt::AlignLeft, texts[line]);
        }
    }
    // Units at the left, under the code labels.
    painter.drawText(QRect(0, axis.top() + 4, kLeftMargin - 4, row), Qt::AlignRight,
                     QStringLiteral("sample"));
    const QString clock = clock_hz > 0 ? QStringLiteral("time") : QStringLiteral("no clock");
    painter.drawText(QRect(0, axis.top() + 4 + row, kLeftMargin - 4, row), Qt::AlignRight, clock);
}

// Paints the parts of a band that do not depend on the wave. The code labels lie in the left
// margin, outside the clip that draw_picture sets afterwards, so this has to run before it.
void draw_range(QPainter& painter, const QRect& plot) {
    painter.fillRect(QRect(plot.left(), plot.top() - kHeadroom, plot.width(), kHeadroom),
                     kOutsideRange);
    // QRect::bottom() is the last row inside the rectangle, so the lower shading starts one row
    // beneath it.
    painter.fillRect(QRect(plot.left(), plot.bottom() + 1, plot.width(), kHeadroom), kOutsideRange);
    // Solid lines: a dashed pen goes through the stroker, dash by dash, and costs milliseconds.
    painter.fillRect(QRect(plot.left(), plot.top(), plot.width(), 1), kRailColour);
    painter.fillRect(QRect(plot.left(), plot.bottom(), plot.width(), 1), kRailColour);
    painter.fillRect(QRect(plot.left(), code_y(plot, 2047), plot.width(), 1), kGrid);
    painter.setPen(kText);
    const QFontMetrics metrics(painter.font());
    for (const int code : {0, 2047, 4095}) {
        const int y = code_y(plot, code);
        painter.drawText(QRect(0, y - metrics.height() / 2, kLeftMargin - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(code));
    }
}

// Draws the boundary lines through strip and plot, then the segment labels in the strip. It runs
// before draw_trace, so the trace lies over the lines.
void draw_segments(QPainter& painter, const QRect& plot, const QRect& strip, const PlayedWave& wave,
                   const ViewWindow& view) {
    QPen line(kBoundaryColour);
    line.setStyle(Qt::DashLine);
    const QFontMetrics metrics(painter.font());
    // Rounds down, so a position maps to the pixel column it falls in, also for positions left of
    // the view.
    const auto x_of = [&](std::int64_t position) {
        return plot.left() +
               static_cast<int>(std::floor(view.column_of(static_cast<double>(position))));
    };
    std::vector<std::int64_t> boundaries;
    for (const SegmentMark& s : wave.segments) boundaries.push_back(s.first);
    // The segments contribute their starts; the end of the wave closes the last one.
    boundaries.push_back(wave.size());
    for (const std::int64_t b : boundaries) {
        const int x = x_of(b);
        if (x < plot.left() || x > plot.right()) continue;
        painter.setPen(line);
        painter.drawLine(x, strip.top(), x, plot.bottom());
    }
    painter.setPen(kBoundaryColour);
    for (std::size_t i = 0; i < wave.segments.size(); ++i) {
        const SegmentMark& s = wave.segments[i];
        // A segment that began left of the view has its label moved to the plot's edge, so it can
        // still be read while scrolled into.
        const int left = std::max(x_of(s.first) + 3, plot.left());
        const int right = std::min(x_of(s.first + s.length) - 2, plot.right());
        // Under 12 pixels there is no room for a useful label, and segments outside the view come
        // out negative and are dropped here too.
        if (right - left < 12) continue;
        const QString label = QString::fromStdString(segment_label(s, wave.single));
        painter.drawText(QRect(left, strip.top(), right - left, strip.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(label, Qt::ElideRight, right - left));
    }
    if (wave.loop_sequence && !wave.segments.empty()) {
        const int x = x_of(wave.size());
        if (x > plot.left() && x <= plot.right()) {
            // The box begins 120 pixels before the end line and is 118 wide, so the right-aligned
            // text stops short of the line.
            painter.drawText(QRect(x - 120, strip.top(), 118, strip.height()),
                             Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("back to 1 >"));
        }
    }
}

void draw_trace(QPainter& painter, const QRect& plot, const ChannelPicture& channel,
                const ViewWindow& view) {
    const ColumnEnvelope envelope = column_envelope(channel, view, plot.width());
    // One run of pixels per column, filled as a rectangle one pixel wide (the raster engine fills
    // those as spans, much faster than it draws lines).
    for (int c = 0; c < plot.width(); ++c) {
        const CodeRange r = envelope.ranges[static_cast<std::size_t>(c)];
        if (r.empty()) continue;
        // The highest code has the smallest y, so the run goes from hi down to lo. The extra 1
        // keeps a column whose codes are equal one pixel high.
        const int top = code_y(plot, r.hi);
        painter.fillRect(QRect(plot.left() + c, top, 1, code_y(plot, r.lo) - top + 1),
                         envelope.in_pad[static_cast<std::size_t>(c)] ? kPadColour : kTraceColour);
    }
}

}  // namespace

// Gives each channel a band of label strip, headroom, plot, headroom and gap. At 800 by 400 with
// two channels the width is 734 and a band is 364 / 2 = 182 high. The plot takes 182 - 16 - 12 - 4
// = 150 of that; the strips start at 2 and 184, and the first plot at 24.
PictureLayout picture_layout(QSize size, int channels) {
    PictureLayout layout;
    // Keeps the division below defined for an empty channel list; the single band is then laid out
    // and not painted.
    channels = std::max(channels, 1);
    const int width = std::max(size.width() - kLeftMargin - kRightMargin, 1);
    const int bands_height = size.height() - kTopMargin - kAxisHeight;
    const int band = bands_height / channels;
    for (int i = 0; i < channels; ++i) {
        const int top = kTopMargin + i * band;
        const QRect strip(kLeftMargin, top, width, kLabelStrip);
        const int plot_top = strip.bottom() + 1 + kHeadroom;
        // The floor of 2 leaves code_y distinct top and bottom rows in a very low window, although
        // the bands may then overlap.
        const int plot_height = std::max(band - kLabelStrip - 2 * kHeadroom - kBandGap, 2);
        layout.label_strips.push_back(strip);
        layout.plots.emplace_back(kLeftMargin, plot_top, width, plot_height);
    }
    // Measured from the bottom edge, so rows left over from the integer division lie between the
    // last band and the axis.
    layout.axis = QRect(kLeftMargin, size.height() - kAxisHeight, width, kAxisHeight);
    return layout;
}

int code_y(const QRect& plot, int code) {
    // kMaxCode gives fraction 0 and the top row, code 0 gives 1 and the bottom row. The factor is
    // height - 1 because that is the distance between them: with 150 rows, code 0 lands at top +
    // 149.
    const double fraction = static_cast<double>(kMaxCode - code) / kMaxCode;
    return plot.top() + static_cast<int>(std::lround(fraction * (plot.height() - 1)));
}

// Spans the timelines of the channels that have a wave: -50..900 and -20..1200 give -50..1200.
ViewLimits view_limits(std::span<const ChannelPicture> channels, int columns) {
    ViewLimits limits{0, 0, columns};
    bool any = false;
    for (const ChannelPicture& channel : channels) {
        if (channel.wave == nullptr) continue;
        const auto begin = static_cast<double>(channel.wave->timeline_begin());
        const auto end = static_cast<double>(channel.wave->timeline_end());
        // The first wave sets both limits outright. Comparing with the initial 0 would pull a
        // timeline that starts later back to 0.
        limits.begin = any ? std::min(limits.begin, begin) : begin;
        limits.end = any ? std::max(limits.end, end) : end;
        any = true;
    }
    // With no wave at all the range is still one sample long, not empty.
    if (!any) limits.end = 1;
    return limits;
}

ColumnEnvelope column_envelope(const ChannelPicture& channel, const ViewWindow& view, int columns) {
    ColumnEnvelope envelope;
    // A negative column count becomes an empty envelope; cast directly, it would ask for a
    // gigantic vector.
    envelope.ranges.resize(static_cast<std::size_t>(std::max(columns, 0)));
    envelope.in_pad.resize(envelope.ranges.size());
    if (channel.wave == nullptr) return envelope;
    const PlayedWave& wave = *channel.wave;
    for (int c = 0; c < columns; ++c) {
        const ColumnSpan span = column_span(view, c);
        envelope.ranges[static_cast<std::size_t>(c)] =
            wave.range(span.first, span.end, channel.codes);
        // A column counts as pad when its whole span lies outside the wave. With 1000 samples,
        // 1000..1004 is pad, while 998..1002 still holds wave samples and is not.
        envelope.in_pad[static_cast<std::size_t>(c)] = span.end <= 0 || span.first >= wave.size();
    }
    return envelope;
}

void draw_picture(QPainter& painter, QSize size, std::span<const ChannelPicture> channels,
                  const ViewWindow& view, double clock_hz) {
    // Pairs with the restore() at the end, so the caller gets back its font, pen, clip and render
    // hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QFont font = painter.font();
    // A size in pixels keeps the text in proportion to the margins and strips, which are fixed in
    // pixels as well.
    font.setPixelSize(11);
    painter.setFont(font);
    painter.fillRect(QRect(QPoint(0, 0), size), kBackground);
    const PictureLayout layout = picture_layout(size, static_cast<int>(channels.size()));
    for (std::size_t i = 0; i < channels.size() && i < layout.plots.size(); ++i) {
        const ChannelPicture& channel = channels[i];
        const QRect& plot = layout.plots[i];
        const QRect& strip = layout.label_strips[i];
        draw_range(painter, plot);
        painter.setPen(kText);
        QFont bold = font;
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(QRect(0, strip.top(), kLeftMargin - 6, strip.height()),
                         Qt::AlignRight | Qt::AlignVCenter, channel.title);
        painter.setFont(font);
        // Confines marks, trace and notes to this band. The code labels and the title stand left
        // of it and are therefore drawn first.
        painter.setClipRect(
            QRect(plot.left(), strip.top(), plot.width(), plot.bottom() - strip.top() + 1));
        if (channel.wave == nullptr) {
            painter.setPen(kText);
            painter.drawText(plot, Qt::AlignCenter, QStringLiteral("never downloaded"));
        } else {
            draw_segments(painter, plot, strip, *channel.wave, view);
            draw_trace(painter, plot, channel, view);
        }
        // Notes at the right end of the strip: the code list the channel plays under, then a
        // failed download.
        QRect notes = strip;
        if (channel.failed_status) {
            painter.setPen(kFailureColour);
            painter.setFont(bold);
            const QString failure =
                QStringLiteral("last download failed (status %1)").arg(*channel.failed_status);
            painter.drawText(strip, Qt::AlignRight | Qt::AlignVCenter, failure);
            // The failure text has the right end of the strip, and the code list note has to make
            // do with what remains, less a gap of 12 pixels. A long failure text can use up the
            // whole width, which is why the width is tested below.
            notes.setRight(strip.right() - QFontMetrics(bold).horizontalAdvance(failure) - 12);
            painter.setFont(font);
        }
        if (channel.wave != nullptr) {
            const QString note = QString::fromStdString(code_list_note(*channel.wave));
            if (!note.isEmpty() && notes.width() > 0) {
                painter.setPen(kText);
                painter.drawText(
                    notes, Qt::AlignRight | Qt::AlignVCenter,
                    QFontMetrics(font).elidedText(note, Qt::ElideRight, notes.width()));
            }
        }
        // The next band's shading, labels and title, and finally the axis, lie outside this clip
        // and would be cut off by it.
        painter.setClipping(false);
    }
    draw_axis(painter, layout, view, clock_hz);
    painter.restore();
}

QImage picture_image(QSize size, std::span<const ChannelPicture> channels, const ViewWindow& view,
                     double clock_hz) {
    // A new QImage holds undefined pixels; draw_picture fills the whole size with the background
    // first, so none of them remain.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    draw_picture(painter, size, channels, view, clock_hz);
    return image;
}

QString time_text(double seconds) {
    const double magnitude = std::fabs(seconds);
    struct Unit {
        double scale;
        const char* name;
    };
    static constexpr Unit kUnits[] = {
        {1, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}, {1e-12, "ps"}};
    for (const Unit& unit : kUnits) {
        // Takes the largest unit that the magnitude reaches, and picoseconds for whatever is
        // smaller. 0.0000125 s reaches microseconds and becomes "12.50 us".
        if (magnitude >= unit.scale || unit.scale == 1e-12) {
            const double value = seconds / unit.scale;
            // Fewer decimals for larger values keep about four significant digits: 1.250, 12.50,
            // 125.0.
            const int decimals = std::fabs(value) >= 100 ? 1 : std::fabs(value) >= 10 ? 2 : 3;
            // Zero reaches no unit and arrives here with picoseconds, so it is given in seconds
            // instead.
            if (magnitude == 0) return QStringLiteral("0 s");
            return QString::number(value, 'f', decimals) + QLatin1Char(' ') +
                   QLatin1String(unit.name);
        }
    }
    return {};
}

QString pointer_text(std::span<const ChannelPicture> channels, double position, double clock_hz) {
    // Rounds down rather than towards zero, so a pointer at -0.5 is on sample -1 in the start pad
    // and not on sample 0.
    const auto sample = static_cast<std::int64_t>(std::floor(position));
    QString where;
    QStringList codes;
    for (const ChannelPicture& channel : channels) {
        if (channel.wave == nullptr) continue;
        const PlayedWave& wave = *channel.wave;
        // The timeline's end is exclusive. A channel that does not cover the sample is left out of
        // the text.
        if (sample < wave.timeline_begin() || sample >= wave.timeline_end()) continue;
        // The first channel that covers the sample words the place for all of them. With waves of
        // different length, "end pad" therefore refers to that channel.
        if (where.isEmpty()) {
            where = sample < 0              ? QStringLiteral("start pad, sample %1").arg(sample)
                    : sample >= wave.size() ? QStringLiteral("end pad, sample %1").arg(sample)
                                            : QStringLiteral("sample %1").arg(sample);
        }
        const CodeRange r = wave.range(sample, sample + 1, channel.codes);
        // One sample can still have a range of codes, shown as lo..hi; a single code is shown
        // alone, and an empty range as "unknown".
        codes.append(channel.title + QLatin1Char(' ') +
                     (r.empty()      ? QStringLiteral("unknown")
                      : r.lo == r.hi ? QString::number(r.lo)
                                     : QStringLiteral("%1..%2").arg(r.lo).arg(r.hi)));
    }
    // No channel has the sample on its timeline, so there is no text to show.
    if (codes.isEmpty()) return {};
    QString text = where;
    if (clock_hz > 0) {
        text += QStringLiteral("   time %1").arg(time_text(static_cast<double>(sample) / clock_hz));
    }
    text += QStringLiteral("   code ") + codes.join(QStringLiteral(", "));
    return text;
}

}  // namespace qvx::waves
