// The register writes and reads of the driver and the read-modify-write helpers that every
// Ctrl_Reg change in the driver goes through (the map itself: driver/register_map.h).
#pragma once

#include <cstdint>

#include "driver/register_map.h"

namespace qvx {

// The value Quorvex_Initialize writes to Ctrl_Reg: SYN_LE high, no sample lane selected.
constexpr std::uint32_t kCtrlRegDefault = SYN_LE | QDR_LANE;

// True for the register numbers that keep a shadow (0..8 and 15).
constexpr bool has_shadow(unsigned reg) {
    return reg <= Trig_Rate_Reg || reg == Error_Reg;
}

// The driver's own calls below expect the caller to hold the card's lock (CardLock); the exported
// functions take it.

// Shadow of a card's register (0 for numbers without one and for card numbers outside 1..10).
std::uint32_t reg_shadow(std::int32_t card, unsigned reg);

// Quorvex_Write_Reg: writes a register and, once the write is made (or collected by the card's
// current action), keeps its value in the card's shadow.
std::int32_t write_reg(std::int32_t card, std::uint8_t reg, std::uint32_t value);

// Quorvex_Read_Reg and Quorvex_Reset_FPGA.
std::int32_t read_reg(std::int32_t card, std::uint32_t* value);
std::int32_t reset_fpga(std::int32_t card);

// Writes Ctrl_Reg = (shadow & ~clear) | set through write_reg; returns its status.
std::int32_t ctrl_modify(std::int32_t card, std::uint32_t set, std::uint32_t clear);
inline std::int32_t ctrl_set(std::int32_t card, std::uint32_t bits) {
    return ctrl_modify(card, bits, 0);
}
inline std::int32_t ctrl_clear(std::int32_t card, std::uint32_t bits) {
    return ctrl_modify(card, 0, bits);
}
inline std::int32_t ctrl_assign(std::int32_t card, std::uint32_t bits, bool on) {
    return on ? ctrl_set(card, bits) : ctrl_clear(card, bits);
}

// Keeps the first non-zero status of a sequence of transfers.
class FirstError {
  public:
    std::int32_t operator()(std::int32_t status) {
        if (first_ == 0) first_ = status;
        return status;
    }
    std::int32_t value() const { return first_; }

  private:
    std::int32_t first_ = 0;
};

}  // namespace qvx
