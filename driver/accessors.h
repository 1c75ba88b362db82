// Read-only access to a card's driver state for code built together with the driver (the control
// application). None of this is exported from the shared library. Each takes the card's lock, so
// it may be called from any thread, but never from inside a driver call.
#pragma once

#include <cstdint>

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

}  // namespace qvx
