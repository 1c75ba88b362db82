// Card initialisation: reset the FPGA, write every register's default, load the synthesiser.
#include <algorithm>
#include <array>

#include "driver/api_guard.h"
#include "driver/clock_synth.h"
#include "driver/driver_state.h"
#include "driver/initialize.h"
#include "driver/quorvex_api.h"
#include "driver/registers.h"
#include "driver/transaction.h"
#include "driver/usb_transport.h"

using namespace qvx;

namespace {

struct RegisterDefault {
    Reg reg;
    std::uint32_t value;
};

// Registers 0..7 in the order they are written. Ctrl_Reg: SYN_LE at its idle level, no sample
// lane selected; the reference bit is added from the reference choice.
constexpr std::array<RegisterDefault, 8> kRegisterDefaults = {{
    {Cmd_Reg, 0},
    {Num_Blocks_Reg, 0},
    {End_Addr_Reg, 0},
    {Ctrl_Reg, kCtrlRegDefault},
    {Last_QDR_CNT, 0},
    {kSEG_CODE_L, 0},
    {kSEG_CODE_U, 0},
    {Mrk2_Reg, 3},  // marker 2 at position 0
}};

}  // namespace

namespace qvx {

// Returns the reset's status when the reset failed (nothing else is written then), else the status
// of the failed transfer of the writes (the shadows are then as before the call), else 0. The
// writes after the reset go out as one transfer.
std::int32_t initialize(std::int32_t card) {
    {
        auto table = lock_table();
        USB_Set_Card_Name("Quorvex");
    }
    if (!valid_card_number(card)) return QVX_BAD_CARD_NUMBER;
    CardState& s = card_state(card);
    Transaction action(card);
    std::fill(s.synth_shadow.begin(), s.synth_shadow.begin() + 6, 0u);

    const std::int32_t reset = reset_fpga(card);
    if (reset != 0) return reset;

    // The synthesiser words below are for the chosen reference: Ctrl_Reg must select the same
    // one, or the card would feed its 50 MHz oscillator through the divider meant for 10 MHz.
    const std::uint32_t reference = s.ext_ref_selected ? EXT_REF : 0u;
    FirstError error;
    for (const auto& [reg, value] : kRegisterDefaults) {
        error(write_reg(card, reg, reg == Ctrl_Reg ? value | reference : value));
    }
    // Error_Reg has no write form: the transport refuses it, leaving card and shadow unchanged.
    const std::int32_t refused = write_reg(card, Error_Reg, 0);
    if (refused != QVX_REG_OUT_OF_RANGE) error(refused);

    const auto& words =
        s.ext_ref_selected ? kInitialSynthWordsExternal : kInitialSynthWordsInternal;
    for (std::uint32_t word : words) error(Synth_Write_Word(card, word));
    error(action.commit());
    return error.value();
}

}  // namespace qvx

extern "C" {

QVX_API int32_t Quorvex_Initialize(int32_t card) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        return initialize(card);
    });
}

}  // extern "C"
