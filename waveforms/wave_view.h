// The part of a timeline a picture shows: the position at the left edge of the first pixel
// column and the samples per column. Zoom keeps the sample under the pointer under it, pan moves
// by whole columns, and both stay within the timeline [begin, end).
#pragma once

#include <cstdint>

namespace qvx::waves {

// Deepest zoom: one sample over 32 columns.
inline constexpr double kMinPerColumn = 1.0 / 32;

struct ViewLimits {
    double begin = 0;  // timeline
    double end = 0;
    int columns = 1;  // width of the picture's plot
};

struct ViewWindow {
    double first = 0;       // timeline position at the left edge of column 0
    double per_column = 1;  // samples per column

    double position_at(double column) const { return first + column * per_column; }
    double column_of(double position) const { return (position - first) / per_column; }
    friend bool operator==(const ViewWindow&, const ViewWindow&) = default;
};

// The whole timeline across the columns.
ViewWindow show_all(const ViewLimits& limits);

// The window brought within the limits: samples per column between kMinPerColumn and the whole
// timeline's, the window inside the timeline.
ViewWindow clamp_view(ViewWindow view, const ViewLimits& limits);

// Zoom by `factor` (below 1: in) about the position under `column`.
ViewWindow zoom_at(const ViewWindow& view, const ViewLimits& limits, double column, double factor);

// The picture dragged by `columns` to the right (the window moves left).
ViewWindow pan(const ViewWindow& view, const ViewLimits& limits, double columns);

// Timeline samples [first, end) column `column` shows: from the sample at its left edge to the
// sample at its right edge, so that neighbouring columns share a sample and the trace joins up.
struct ColumnSpan {
    std::int64_t first = 0;
    std::int64_t end = 0;
};
ColumnSpan column_span(const ViewWindow& view, int column);

}  // namespace qvx::waves
