#include "driver/run_control.h"

#include "driver/api_guard.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/registers.h"
#include "driver/transaction.h"
#include "driver/usb_transport.h"

namespace qvx {

// Single precision throughout, as the card's tick is defined: the tick is 1/60e6 as a float, and
// both results are truncated toward zero. A NaN rate fails both comparisons and is refused.
RepetitionSetting repetition_setting(float rate) {
    if (!(rate >= kMinTriggerRate && rate <= kMaxTriggerRate)) return {0, 0};
    const float period = 1.0f / rate;
    const float tick = 1.0f / kRepTicksPerSecond;
    const auto count = static_cast<std::uint32_t>(period / tick);
    const float achieved = 1.0f / (static_cast<float>(count) * tick);
    return {count, static_cast<std::int32_t>(achieved)};
}

// The trigger is given on the internal source, which reaches the card whatever source is
// selected; the control word taken at the start is written back afterwards.
std::int32_t soft_trigger(std::int32_t card) {
    Transaction action(card);
    const std::uint32_t saved = reg_shadow(card, Ctrl_Reg);
    FirstError first;
    first(ctrl_set(card, INT_TRIG));
    first(ctrl_clear(card, SOFT_TRIG));
    first(ctrl_set(card, SOFT_TRIG));
    first(ctrl_clear(card, SOFT_TRIG));
    first(write_reg(card, Ctrl_Reg, saved));
    first(action.commit());
    return first.value();
}

}  // namespace qvx

using namespace qvx;

extern "C" {

// RUN_HOLD high over four strobes, three more strobes without it, then RUN.
QVX_API int32_t Quorvex_Run(int32_t card, uint8_t auto_trigger) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        Transaction action(card);
        FirstError first;
        first(ctrl_set(card, RUN_HOLD));
        for (int i = 0; i < 4; ++i) {
            first(ctrl_set(card, RUN_STROBE));
            first(ctrl_clear(card, RUN_STROBE));
        }
        first(ctrl_clear(card, RUN_HOLD));
        for (int i = 0; i < 3; ++i) {
            first(ctrl_set(card, RUN_STROBE));
            first(ctrl_clear(card, RUN_STROBE));
        }
        first(ctrl_set(card, RUN));
        if (auto_trigger != 0) first(soft_trigger(card));
        first(action.commit());
        return first.value();
    });
}

QVX_API int32_t Quorvex_Stop(int32_t card) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        return ctrl_clear(card, RUN);
    });
}

QVX_API int32_t Quorvex_SelExtTrig(int32_t card, uint8_t external) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        return ctrl_assign(card, INT_TRIG, external == 0);
    });
}

QVX_API int32_t Quorvex_SoftTrigger(int32_t card) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        return soft_trigger(card);
    });
}

// Returns the achieved rate (whole triggers per second), 0 for a refused rate. Leaves the
// repetition disabled.
QVX_API int32_t Qvx_Set_TRIG_REP_RATE(int32_t card, float rate) {
    return guard(__func__, 0, [&] {
        const RepetitionSetting setting = repetition_setting(rate);
        if (setting.achieved == 0) return 0;
        CardLock lock(card);
        Transaction action(card);
        if (card_open_status(card) == 0) {
            card_state(card).reg_shadow[Trig_Rate_Reg] = setting.count;
        }
        ctrl_clear(card, TRIG_REP_EN);
        write_reg(card, Trig_Rate_Reg, setting.count);
        action.commit();
        return setting.achieved;
    });
}

QVX_API int32_t Qvx_EN_TRIG_REP(int32_t card, uint32_t enable) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        Transaction action(card);
        FirstError first;
        if (enable != 0) {
            first(ctrl_set(card, INT_TRIG));
            first(ctrl_set(card, TRIG_REP_EN));
        } else {
            first(ctrl_clear(card, TRIG_REP_EN));
        }
        first(action.commit());
        return first.value();
    });
}

// The card's status byte (0x33 idle, 0x77 running), 0 when none arrives. The request goes out
// before the read; the clearing write after it.
QVX_API int32_t Qvx_RUN_STATUS(int32_t card) {
    return guard(__func__, 0, [&] {
        CardLock lock(card);
        std::uint32_t status = 0;
        ctrl_set(card, STATUS_RD);
        read_reg(card, &status);
        ctrl_clear(card, STATUS_RD);
        return static_cast<std::int32_t>(status);
    });
}

}  // extern "C"
