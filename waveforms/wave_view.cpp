/*
 * Builds each new window by value from the old one and the limits, keeping no state; show-all,
 * zoom and pan all finish in clamp_view, which settles the scale before the position.
 */
#include "waveforms/wave_view.h"

#include <algorithm>
#include <cmath>

namespace qvx::waves {

ViewWindow show_all(const ViewLimits& limits) {
    return clamp_view({limits.begin, (limits.end - limits.begin) / std::max(limits.columns, 1)},
                      limits);
}

ViewWindow clamp_view(ViewWindow view, const ViewLimits& limits) {
    const double columns = std::max(limits.columns, 1);
    const double widest = std::max(kMinPerColumn, (limits.end - limits.begin) / columns);
    view.per_column = std::clamp(view.per_column, kMinPerColumn, widest);
    const double last_first = limits.end - columns * view.per_column;
    // When the window is wider than the timeline, last_first falls below begin, and std::clamp
    // must not get reversed bounds.
    view.first = last_first <= limits.begin ? limits.begin
                                            : std::clamp(view.first, limits.begin, last_first);
    return view;
}

ViewWindow zoom_at(const ViewWindow& view, const ViewLimits& limits, double column, double factor) {
    const double anchor = view.position_at(column);
    ViewWindow zoomed{0, view.per_column * factor};
    // The scale is limited before first is derived from it; otherwise zooming at a limit would
    // move the sample under the pointer.
    zoomed.per_column = clamp_view(zoomed, limits).per_column;
    zoomed.first = anchor - column * zoomed.per_column;
    return clamp_view(zoomed, limits);
}

ViewWindow pan(const ViewWindow& view, const ViewLimits& limits, double columns) {
    return clamp_view({view.first - columns * view.per_column, view.per_column}, limits);
}

ColumnSpan column_span(const ViewWindow& view, int column) {
    const auto first = static_cast<std::int64_t>(std::floor(view.position_at(column)));
    const auto last = static_cast<std::int64_t>(std::floor(view.position_at(column + 1)));
    // At 2.5 samples per column from 0, column 0 gives [0, 3) and column 1 gives [2, 6), sharing
    // sample 2.
    return {first, std::max(last, first) + 1};
}

}  // namespace qvx::waves
