// Reading a rendered waveform picture back: per pixel column of a plot, the rows the trace (or a
// pad run) covers.
#pragma once

#include <QImage>
#include <QRect>
#include <optional>
#include <utility>

#include "waveforms/wave_picture.h"

namespace qvx_test {

// Topmost and bottommost row of the trace or pad colour in column x of the plot, if any.
inline std::optional<std::pair<int, int>> trace_rows(const QImage& image, const QRect& plot,
                                                     int x) {
    std::optional<std::pair<int, int>> rows;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        const QColor colour = image.pixelColor(x, y);
        if (colour != qvx::waves::kTraceColour && colour != qvx::waves::kPadColour) continue;
        if (!rows) rows = std::pair{y, y};
        rows->second = y;
    }
    return rows;
}

// Text is drawn smoothed: its pixels carry the colour's tint rather than the colour itself.
inline bool has_tint(const QImage& image, const QRect& area, const QColor& colour) {
    const int channel[] = {colour.red(), colour.green(), colour.blue()};
    const int strongest = channel[0] >= channel[1] && channel[0] >= channel[2] ? 0
                          : channel[1] >= channel[2]                           ? 1
                                                                               : 2;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            const int v[] = {p.red(), p.green(), p.blue()};
            bool tinted = true;
            for (int i = 0; i < 3; ++i) {
                if (i != strongest && v[strongest] < v[i] + 40) tinted = false;
            }
            if (tinted) return true;
        }
    }
    return false;
}

inline bool has_colour(const QImage& image, const QRect& area, const QColor& colour) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) == colour) return true;
        }
    }
    return false;
}

}  // namespace qvx_test
