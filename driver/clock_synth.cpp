// Sample clock and reference selection.
#include "driver/clock_synth.h"

#include "driver/api_guard.h"
#include "driver/calibration.h"
#include "driver/clock_search.h"
#include "driver/driver_state.h"
#include "driver/initialize.h"
#include "driver/quorvex_api.h"
#include "driver/registers.h"
#include "driver/transaction.h"
#include "driver/usb_transport.h"

namespace qvx {
namespace {

constexpr double kMinRate = 25e6;
constexpr double kMaxRate = 6e9;

// Sets one DAC channel's 2-bit window adjustment, low bit then high bit; values above 3 leave the
// bits alone. Returns the first failing write's status.
std::int32_t write_window(std::int32_t card, unsigned value, std::uint32_t low_bit,
                          std::uint32_t high_bit) {
    if (value > 3) return 0;
    FirstError error;
    error(ctrl_assign(card, low_bit, (value & 1u) != 0));
    error(ctrl_assign(card, high_bit, (value & 2u) != 0));
    return error.value();
}

// The six words of a rate change, each built from the synthesiser shadows as they are once the
// word before it has been sent.
std::int32_t send_rate_words(std::int32_t card, const ClockSetting& setting) {
    const auto& shadow = card_state(card).synth_shadow;
    const auto div = static_cast<std::uint32_t>(setting.div);
    const auto int_part = static_cast<std::uint32_t>(setting.int_part);
    const auto frac = static_cast<std::uint32_t>(setting.frac);
    auto r0_frac = [&] { return (shadow[0] & ~kSynthFracModMask) | (frac << 3); };
    auto r1_mod = [&] { return (shadow[1] & ~kSynthFracModMask) | (kSynthMod << 3); };

    FirstError error;
    error(Synth_Write_Word(card, (shadow[4] & ~kSynthR4DivMask) | (div << 20)));
    error(Synth_Write_Word(card, (shadow[0] & ~kSynthR0IntMask) | (int_part << 15)));
    error(Synth_Write_Word(card, r0_frac()));
    error(Synth_Write_Word(card, r1_mod()));
    error(Synth_Write_Word(card, r0_frac()));
    error(Synth_Write_Word(card, r1_mod()));
    return error.value();
}

}  // namespace

double synth_rate_of_words(std::uint32_t r0, std::uint32_t r1, std::uint32_t r4) {
    const std::uint32_t int_part = (r0 & kSynthR0IntMask) >> 15;
    const std::uint32_t frac = (r0 & kSynthFracModMask) >> 3;
    const std::uint32_t mod = (r1 & kSynthFracModMask) >> 3;
    const std::uint32_t div = (r4 & kSynthR4DivMask) >> 20;
    if (int_part == 0) return 0;
    // The expression of synth_output, so that the rate read back equals the rate the setting
    // returned.
    const double fraction = mod != 0 ? static_cast<double>(frac) / static_cast<double>(mod) : 0.0;
    return (fraction + static_cast<double>(int_part)) * kPhaseDetectorHz /
           static_cast<double>(1u << div);
}

std::int32_t Synth_Write_Word(std::int32_t card, std::uint32_t word) {
    if (!valid_card_number(card)) return QVX_BAD_CARD_NUMBER;
    FirstError error;
    error(ctrl_set(card, SYN_LE));
    error(ctrl_clear(card, SYN_CLK));
    error(ctrl_clear(card, SYN_LE));
    for (int bit = 31; bit >= 0; --bit) {
        error(ctrl_assign(card, SYN_DATA, ((word >> bit) & 1u) != 0));
        error(ctrl_set(card, SYN_CLK));
        error(ctrl_clear(card, SYN_CLK));
    }
    error(ctrl_set(card, SYN_LE));  // the rising edge latches the word
    // The shadow holds only what the synthesiser was sent in full.
    if (error.value() == 0) card_state(card).synth_shadow[word & 7] = word;
    return error.value();
}

}  // namespace qvx

using namespace qvx;

extern "C" {

// Returns the achieved rate, or 0.0 when the rate is outside 25 MHz..6 GHz (nothing is sent) or
// the card did not take the synthesiser words or the window adjustment (a card that is not open
// is not touched at all). The synthesiser words and the window adjustment go out as one transfer.
QVX_API double Quorvex_SetClkRate(int32_t card, double rate) {
    return guard(__func__, 0.0, [&] {
        if (!(rate >= kMinRate && rate <= kMaxRate)) return 0.0;
        CardLock lock(card);
        if (card_handle(card) == nullptr) return 0.0;
        const auto setting = find_clock_setting(rate);
        if (!setting) return 0.0;  // cannot happen within the accepted range
        CardState& c = card_state(card);
        Transaction action(card);
        if (send_rate_words(card, *setting) != 0) return 0.0;

        // Window adjustment from the board's calibration (the list of this card's model), for the
        // requested rate.
        FT_Device_Info_Node details{};
        if (copy_card_details(card, details) != 0) {
            return action.commit() == 0 ? setting->out : 0.0;
        }
        const std::uint8_t adj =
            lookup_adj(fixed_text(details.Description, sizeof details.Description), rate, c.is_thrx,
                       c.cal_missing);
        FirstError error;
        error(write_window(card, adj >> 4, CH1_WIN_ADJ_LO, CH1_WIN_ADJ_HI));
        error(write_window(card, adj & 0x0Fu, CH2_WIN_ADJ_LO, CH2_WIN_ADJ_HI));
        error(action.commit());
        return error.value() == 0 ? setting->out : 0.0;
    });
}

// Chooses the reference, re-initialises the card for it (the sample clock returns to 2.0 GHz)
// and sets EXT_REF accordingly. Returns the first non-zero status of those steps. The writes after
// the FPGA reset go out as one transfer.
QVX_API int32_t Quorvex_Ext10MHz(int32_t card, int32_t on) {
    return guard_status(__func__, [&] {
        if (!valid_card_number(card)) return std::int32_t{QVX_BAD_CARD_NUMBER};
        CardLock lock(card);
        CardState& c = card_state(card);
        c.ext_ref_selected = on != 0;
        Transaction action(card);
        FirstError error;
        error(initialize(card));
        error(ctrl_assign(card, EXT_REF, on != 0));
        error(action.commit());
        return error.value();
    });
}

}  // extern "C"
