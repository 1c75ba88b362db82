/*
 * Takes the cards through the driver calls one at a time, in number order, reporting through the
 * caller's hooks.
 */
#include "commands/card_startup.h"

#include "commands/clock_record.h"
#include "driver/accessors.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"

namespace qvx::cmd {

std::string init_failed_line(std::int32_t card, std::int32_t status) {
    return "Quorvex #" + std::to_string(card) +
           " Failed to initialize. Status = " + std::to_string(status);
}

std::string init_succeeded_line(std::int32_t card) {
    return "Quorvex #" + std::to_string(card) + " Initialized Successfully.";
}

void initialise_cards(std::int32_t count, const CardInitHooks& hooks) {
    for (std::int32_t card = 1; card <= count; ++card) {
        Quorvex_Open(card);  // reads the model of a card not yet open
        const std::int32_t status = Quorvex_Initialize(card);
        if (status != 0) {
            if (hooks.line) hooks.line(init_failed_line(card, status));
            // Cards after this one are not touched: with three cards and a failure on card 2, card
            // 1 stays open and clocked and card 3 gets no call.
            return;
        }
        const bool thrx = qvx::Is_Thrx_Card(card);  // this card's own model
        // The returned rate is recorded, not the requested one; a 0 leaves the record alone and
        // the card still gets its success line.
        record_clock(card, Quorvex_SetClkRate(card, start_clock_rate(thrx)));
        if (hooks.clocked) hooks.clocked(thrx);
        if (qvx::Cal_Missing(card) && hooks.calibration_missing) hooks.calibration_missing();
        if (hooks.line) hooks.line(init_succeeded_line(card));
        Quorvex_Debug(card, hooks.debug_marker);
    }
}

void close_all_cards() {
    const std::int32_t count = Quorvex_GetNumCards();
    // A negative or oversized count closes nothing.
    if (count < 1 || count > qvx::kMaxCards) return;
    for (std::int32_t card = 1; card <= count; ++card) Quorvex_Close(card);
}

}  // namespace qvx::cmd
