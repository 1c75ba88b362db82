/*
 * Brings the cards up in parallel and reports on them afterwards. Each card's driver calls run on
 * a single thread, which writes what it found into that card's element of a vector. Once all
 * threads have been joined, the vector is handed to the reporting half, which turns it into hook
 * calls in card order on the caller's thread. Hooks therefore need no locking against the start-up
 * threads.
 */
#include "cards/card_startup.h"

#include <thread>

#include "cards/driver_status.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"

namespace qvx::cards {

std::string init_failed_line(std::int32_t card, std::int32_t status) {
    return "Quorvex #" + std::to_string(card) +
           " Failed to initialize. Status = " + std::to_string(status);
}

std::string init_succeeded_line(std::int32_t card) {
    return "Quorvex #" + std::to_string(card) + " Initialized Successfully.";
}

namespace {

CardStartup start_card(std::int32_t card, std::int32_t debug_marker) {
    CardStartup result;
    // Asked before the open, because afterwards a card opened here could not be told from one that
    // was held already.
    const bool held = qvx::Card_Held(card);
    const std::int32_t opened = Quorvex_Open(card);  // reads the model of a card not yet open
    // The empty meaning is looked up by text(). The detail is left to its default, which reads the
    // USB diagnostic here, before Quorvex_Initialize contacts the card again.
    if (!held && opened != 0) result.open_failure = DriverReport{"Quorvex_Open", opened, {}}.text();
    result.status = Quorvex_Initialize(card);
    if (result.status != 0) return result;
    result.thrx = qvx::Is_Thrx_Card(card);
    Quorvex_SetClkRate(card, start_clock_rate(result.thrx));
    result.calibration_missing = qvx::Cal_Missing(card);
    Quorvex_Debug(card, debug_marker);
    return result;
}

}  // namespace

std::vector<CardStartup> start_cards(std::int32_t count, std::int32_t debug_marker) {
    if (count < 1) return {};
    std::vector<CardStartup> cards(static_cast<std::size_t>(count));
    {
        std::vector<std::jthread> workers;
        workers.reserve(cards.size() - 1);
        for (std::int32_t card = 2; card <= count; ++card) {
            workers.emplace_back([&cards, card, debug_marker] {
                // Each thread writes a different element and the vector is not resized while they
                // run, so no lock is needed.
                cards[static_cast<std::size_t>(card - 1)] = start_card(card, debug_marker);
            });
        }
        cards[0] = start_card(1, debug_marker);  // the calling thread takes card 1
    }                                            // joins the others
    return cards;
}

void report_started_cards(const std::vector<CardStartup>& cards, const CardInitHooks& hooks) {
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto card = static_cast<std::int32_t>(i + 1);
        const CardStartup& c = cards[i];
        // Independent of the status below: a failed open is reported even when the initialisation
        // then succeeded.
        if (!c.open_failure.empty() && hooks.open_failed) hooks.open_failed(c.open_failure);
        if (c.status != 0) {
            if (hooks.line) hooks.line(init_failed_line(card, c.status));
            continue;
        }
        if (hooks.clocked) hooks.clocked(c.thrx);
        if (c.calibration_missing && hooks.calibration_missing) hooks.calibration_missing();
        if (hooks.line) hooks.line(init_succeeded_line(card));
    }
}

void initialise_cards(std::int32_t count, const CardInitHooks& hooks) {
    report_started_cards(start_cards(count, hooks.debug_marker), hooks);
}

void close_all_cards() {
    const std::int32_t count = Quorvex_GetNumCards();
    if (count < 1 || count > QVX_MAX_CARDS) return;
    for (std::int32_t card = 1; card <= count; ++card) Quorvex_Close(card);
}

}  // namespace qvx::cards
