// The card part of the start-up that the window and quorvex-cmd share: every card opened,
// initialised and clocked at its model's start clock, and every card closed at the end.
//
// The cards start side by side, one thread each (the driver serialises the calls on one card and
// lets calls on different cards run at once), so that the reset waits of ten cards take the time
// of one card's. Each card's own calls keep their order; the result lines come in card order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::cards {

// The clock every card gets at start-up: 2.0 GS/s on the two-channel Quorvex, 3.0 GS/s on the
// one-channel Thraxel.
inline constexpr double kQuorvexStartClock = 2.0e9;
inline constexpr double kThraxelStartClock = 3.0e9;
constexpr double start_clock_rate(bool thrx) {
    return thrx ? kThraxelStartClock : kQuorvexStartClock;
}

// The result lines of card i's initialisation.
std::string init_failed_line(std::int32_t card, std::int32_t status);
std::string init_succeeded_line(std::int32_t card);

// What the caller adds to the initialisation of each card (each hook may be empty).
struct CardInitHooks {
    std::function<void(std::string_view line)> line;  // the result line of each card
    std::function<void(bool thrx)> clocked;           // the card got its model's start clock
    std::function<void()> calibration_missing;        // no calibration table for this board
    // Before the result line of a card this program did not hold that failed to open: the
    // report of the failed open, with what the USB backend saw (a log that says why).
    std::function<void(std::string_view report)> open_failed;
    std::int32_t debug_marker = 0;  // Quorvex_Debug's value for every card
};

// What the start-up of one card found.
struct CardStartup {
    std::int32_t status = 0;  // Quorvex_Initialize's status; the card is not clocked unless 0
    bool thrx = false;        // the card's own model
    bool calibration_missing = false;
    std::string open_failure;  // the report of a failed open of a card not held, else empty
};

// The driver part: opens, initialises and clocks cards 1 to count (each card: Quorvex_Open,
// Quorvex_Initialize, and after a successful initialisation Quorvex_SetClkRate at its model's
// start clock and Quorvex_Debug with debug_marker), all cards at once. Returns when every card is
// done; element i is card i + 1. Touches nothing but the driver, so any thread may run it.
std::vector<CardStartup> start_cards(std::int32_t count, std::int32_t debug_marker);

// The caller's part, on the caller's thread: the hooks of every card in card order, each card's
// result line among them. A card that failed to initialise has its failure line; the cards after
// it have started all the same and report as usual.
void report_started_cards(const std::vector<CardStartup>& cards, const CardInitHooks& hooks);

// Both parts at once, on the calling thread.
void initialise_cards(std::int32_t count, const CardInitHooks& hooks);

// Closes the USB connection of every card found (a card closed already only reports a status).
void close_all_cards();

}  // namespace qvx::cards
