/*
 * Holds the driver's single state object, built on first use, and restores load values for one
 * card or everything.
 */
#include "driver/driver_state.h"

namespace qvx {

// Leaves lane_buffer allocated; reset_state frees it separately.
void CardState::reset_settings() {
    is_thrx = false;
    reg_shadow = {};
    synth_shadow = {};
    ext_ref_selected = false;
    cal_missing = false;
    out_of_step = false;
    pending.bytes.clear();
    pending.depth = 0;
    pending.failure = 0;
}

DriverState& state() {
    static DriverState instance;
    return instance;
}

// Locks no mutex, and forgets handles without closing them.
void reset_state() {
    DriverState& s = state();
    s.card_name = {};
    s.dev_index = {};
    s.card_count = 0;
    s.dev_info = {};
    for (CardState& card : s.cards) {
        card.handle = nullptr;
        card.reset_settings();
        card.lane_buffer = {};
    }
}

}  // namespace qvx
