// The card part of the start-up that the window and quorvex-cmd share: every card opened,
// initialised and clocked at its model's start clock, and every card closed at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvx::cmd {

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
    std::int32_t debug_marker = 0;                    // Quorvex_Debug's value for every card
};

// Opens, initialises and clocks cards 1 to count, in order; a card whose initialisation fails
// ends the sequence with its failure line.
void initialise_cards(std::int32_t count, const CardInitHooks& hooks);

// Closes the USB connection of every card found (a card closed already only reports a status).
void close_all_cards();

}  // namespace qvx::cmd
