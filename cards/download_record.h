// Download notification: every download to a card goes through cards/download_calls.h, which
// reports it here, once, right after its driver call returns, so that a picture of what the card
// plays (the window's Preview page) can follow it.
//
// note_single_segment / note_segments take the arguments given to Quorvex_CreateSingleSegment or
// Quorvex_CreateSegments and the status it returned.
//
// The record only refers to the caller's samples (nothing is copied); an observer that keeps them
// copies them before it returns. With no observer installed (quorvex-cmd) a note costs one atomic
// load and builds nothing. The notes may come from any thread; the observer runs on the thread of
// the download, one note at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "driver/accessors.h"
#include "driver/quorvex_api.h"

namespace qvx::cards {

struct DownloadRecord {
    std::int32_t card = 0;
    std::int32_t channel = 0;  // as given to the driver (ignored by the one-channel card)
    // The segments as the driver received them; a single-segment download is one record whose
    // Loops is the count given (0 included) and whose TrigWait is the "triggered" argument.
    std::span<const TSegment> segments;
    bool single = true;          // Quorvex_CreateSingleSegment
    bool loop_sequence = false;  // Quorvex_CreateSegments' loopSequence
    std::int32_t start_pad = 0;  // low 16 bits used, as by the driver
    std::int32_t end_pad = 0;
    std::int32_t status = 0;  // the driver's result; non-zero: the download failed
};

using DownloadObserver = std::function<void(const DownloadRecord&)>;

// Installs the observer (an empty function removes it). Removing waits for a note in progress on
// another thread, so the observer's owner may go away once this returns.
void set_download_observer(DownloadObserver observer);

namespace detail {
extern std::atomic<bool> observed;
void deliver(const DownloadRecord& record);
}  // namespace detail

inline bool download_observed() {
    return detail::observed.load(std::memory_order_acquire);
}

inline void note_single_segment(std::uint32_t card, std::int32_t channel,
                                std::span<const std::uint16_t> samples, std::uint32_t loops,
                                std::int32_t start_pad, std::int32_t end_pad,
                                std::int32_t triggered, std::int32_t status) {
    if (!download_observed()) return;
    const TSegment segment = make_segment(samples, loops, triggered == 1 ? 1u : 0u);
    detail::deliver(DownloadRecord{static_cast<std::int32_t>(card),
                                   channel,
                                   {&segment, 1},
                                   true,
                                   false,
                                   start_pad,
                                   end_pad,
                                   status});
}

inline void note_segments(std::uint32_t card, std::int32_t channel,
                          std::span<const TSegment> segments, std::int32_t start_pad,
                          std::int32_t end_pad, bool loop_sequence, std::int32_t status) {
    if (!download_observed()) return;
    detail::deliver(DownloadRecord{static_cast<std::int32_t>(card), channel, segments, false,
                                   loop_sequence, start_pad, end_pad, status});
}

}  // namespace qvx::cards
