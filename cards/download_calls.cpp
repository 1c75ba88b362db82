/*
 * Checks downloads against the card's limits and passes them to the driver. The checks and the
 * sends are separate: a send does not repeat the checks, so a caller runs them first and sends
 * nothing on a breach. Limits that hold for every card are tested first, and those that depend on
 * the model only when the card is held. Each send then makes its driver call and notes the
 * arguments together with the returned status.
 */
#include "cards/download_calls.h"

#include "cards/download_record.h"
#include "driver/accessors.h"

namespace qvx::cards {
namespace {

// The model limits are known once the card is open (a number outside 1..10 is no card held).
bool held(std::uint32_t card) {
    // The unsigned comparison comes before the cast, so 4294967295 is refused here instead of
    // reaching Card_Held as -1. A 0 passes the comparison and is left to Card_Held.
    return card <= QVX_MAX_CARDS && Card_Held(static_cast<std::int32_t>(card));
}

bool one_channel(std::uint32_t card) {
    return Is_Thrx_Card(static_cast<std::int32_t>(card));
}

// Takes a signed count so that a negative one is shown as it was given: -1 reads "-1 loops, at
// most ...".
LimitBreach loops_breach(std::int64_t loops) {
    return {std::to_string(loops) + " loops, at most " + std::to_string(QVX_MAX_LOOPS)};
}

}  // namespace

LimitCheck check_single_segment(std::uint32_t card, std::size_t samples, std::uint64_t loops) {
    // The count is tested at 64 bits, before a caller narrows it to the 32 bits that
    // send_single_segment takes.
    if (loops > QVX_MAX_LOOPS) return loops_breach(static_cast<std::int64_t>(loops));
    if (!held(card)) return std::nullopt;
    const std::uint64_t most = largest_single_download(one_channel(card));
    // The limit itself is allowed: where the most is 16777055 samples, 16777055 pass and 16777056
    // are a breach.
    if (samples > most) {
        return LimitBreach{std::to_string(samples) + " samples, at most " + std::to_string(most) +
                           " on this card"};
    }
    return std::nullopt;
}

LimitCheck check_segments(std::uint32_t card, std::size_t count, std::uint64_t total_samples) {
    if (count > QVX_MAX_SEGMENTS) {
        return LimitBreach{std::to_string(count) + " segments, at most " +
                           std::to_string(QVX_MAX_SEGMENTS)};
    }
    if (!held(card)) return std::nullopt;
    const std::uint64_t most = largest_sequence(one_channel(card));
    if (total_samples > most) {
        return LimitBreach{std::to_string(total_samples) + " samples in all, at most " +
                           std::to_string(most) + " on this card"};
    }
    return std::nullopt;
}

LimitCheck check_segment_loops(std::int64_t loops) {
    // Zero passes; negative counts and those above the maximum do not.
    if (loops < 0 || loops > QVX_MAX_LOOPS) return loops_breach(loops);
    return std::nullopt;
}

std::int32_t send_single_segment(std::uint32_t card, std::int32_t channel,
                                 std::span<const std::uint16_t> samples, std::uint32_t loops,
                                 std::int32_t start_pad, std::int32_t end_pad,
                                 std::int32_t triggered) {
    const std::int32_t status =
        Quorvex_CreateSingleSegment(card, channel, static_cast<std::uint32_t>(samples.size()),
                                    loops, start_pad, end_pad, samples.data(), triggered);
    // Noted after the call because the record carries its status, so failed downloads are noted as
    // well.
    note_single_segment(card, channel, samples, loops, start_pad, end_pad, triggered, status);
    return status;
}

std::int32_t send_segments(std::uint32_t card, std::int32_t channel,
                           std::span<const TSegment> segments, std::int32_t start_pad,
                           std::int32_t end_pad, bool loop_sequence) {
    const std::int32_t status =
        Quorvex_CreateSegments(card, channel, static_cast<std::uint32_t>(segments.size()),
                               start_pad, end_pad, segments.data(), loop_sequence ? 1 : 0);
    note_segments(card, channel, segments, start_pad, end_pad, loop_sequence, status);
    return status;
}

}  // namespace qvx::cards
