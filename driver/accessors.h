// Read-only access to a card's driver state for code built together with the driver (the control
// application). None of this is exported from the shared library. Each takes the card's lock, so
// it may be called from any thread, but never from inside a driver call.
#pragma once

#include <cstdint>

#include "driver/clock_search.h"
#include "driver/clock_synth.h"
#include "driver/driver_state.h"
#include "driver/registers.h"

namespace qvx {

// Model of the card as read when it was opened: true for the one-channel Thraxel. False for a card
// number outside 1..10 or a card not opened since load.
inline bool Is_Thrx_Card(std::int32_t card) {
    if (!valid_card_number(card)) return false;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    return c.is_thrx;
}

// True while this program holds the card's USB connection (opened and not closed since).
inline bool Card_Held(std::int32_t card) {
    if (!valid_card_number(card)) return false;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    return c.handle != nullptr;
}

// Set once a clock setting on this card found no calibration table for its description.
inline bool Cal_Missing(std::int32_t card) {
    if (!valid_card_number(card)) return false;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    return c.cal_missing;
}

// The value last written with success to a register (0..8 and 15) of this card; 0 for registers
// without a shadow and card numbers outside 1..10.
inline std::uint32_t Reg_Shadow(std::int32_t card, unsigned reg) {
    if (!valid_card_number(card) || !has_shadow(reg)) return 0;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    return c.reg_shadow[reg];
}

// The sample clock the card's synthesiser produces, in Hz, from the words it last took in full:
// (INT + FRAC / MOD) x 10 MHz / 2^DIV (both references run the phase detector at 10 MHz). 0 for
// a card whose synthesiser has not been set since it was opened, or a card number outside 1..10.
inline double Sample_Clock_Rate(std::int32_t card) {
    if (!valid_card_number(card)) return 0;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    const std::uint32_t r0 = c.synth_shadow[0];
    const std::uint32_t r1 = c.synth_shadow[1];
    const std::uint32_t r4 = c.synth_shadow[4];
    const std::uint32_t int_part = (r0 & kSynthR0IntMask) >> 15;
    const std::uint32_t frac = (r0 & kSynthFracModMask) >> 3;
    const std::uint32_t mod = (r1 & kSynthFracModMask) >> 3;
    const std::uint32_t div = (r4 & kSynthR4DivMask) >> 20;
    if (int_part == 0) return 0;
    const double vco =
        (int_part + (mod != 0 ? static_cast<double>(frac) / mod : 0.0)) * kPhaseDetectorHz;
    return vco / static_cast<double>(1u << div);
}

}  // namespace qvx
