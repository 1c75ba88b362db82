// Read-only access to driver state for code built together with the driver (the control
// application). None of this is exported from the shared library.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"
#include "driver/registers.h"

namespace qvx {

// Model of the card opened last: true for the one-channel Thraxel.
inline bool Is_Thrx_Card() {
    return state().is_thrx_card;
}

// Set once a clock setting found no calibration table for a card's description.
inline bool Cal_Missing() {
    return state().cal_missing;
}

// The value last written with success to a register (0..8 and 15) on any card.
inline std::uint32_t Reg_Shadow(unsigned reg) {
    return reg_shadow(reg);
}

}  // namespace qvx
