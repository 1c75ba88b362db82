// The downloads every front end makes (the window's buttons, command files, socket messages): the
// limits a download must keep on the card it goes to, checked before the call, and the one place
// each download reaches the driver, where it is noted for the Preview (cards/download_record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "driver/quorvex_api.h"

namespace qvx::cards {

// Why a download cannot go to a card as asked, naming the value and the limit
// ("16777216 samples, at most 16777055 on this card"). Nothing is sent then.
struct LimitBreach {
    std::string detail;
};
using LimitCheck = std::optional<LimitBreach>;

// The limits of a single-segment download to `card` (its model as opened): the loop count, and
// the samples the card takes. A card that is not open only has its loop count checked; the driver
// answers the rest (card not open).
[[nodiscard]] LimitCheck check_single_segment(std::uint32_t card, std::size_t samples,
                                              std::uint64_t loops);
// The number of segments of a sequence and their total length on `card`.
[[nodiscard]] LimitCheck check_segments(std::uint32_t card, std::size_t count,
                                        std::uint64_t total_samples);
// One segment's loop count.
[[nodiscard]] LimitCheck check_segment_loops(std::int64_t loops);

// Quorvex_CreateSingleSegment and Quorvex_CreateSegments, each noted for the Preview with the
// status the driver returned.
std::int32_t send_single_segment(std::uint32_t card, std::int32_t channel,
                                 std::span<const std::uint16_t> samples, std::uint32_t loops,
                                 std::int32_t start_pad, std::int32_t end_pad,
                                 std::int32_t triggered);
std::int32_t send_segments(std::uint32_t card, std::int32_t channel,
                           std::span<const TSegment> segments, std::int32_t start_pad,
                           std::int32_t end_pad, bool loop_sequence);

}  // namespace qvx::cards
