// The card's register map, the Ctrl_Reg bit masks and the read-modify-write helpers that every
// Ctrl_Reg change in the driver goes through.
#pragma once

#include <cstdint>

namespace qvx {

// Register numbers.
enum Reg : std::uint8_t {
    Cmd_Reg = 0,
    Num_Blocks_Reg = 1,
    End_Addr_Reg = 2,
    Ctrl_Reg = 3,
    Last_QDR_CNT = 4,
    kSEG_CODE_L = 5,
    kSEG_CODE_U = 6,
    Mrk2_Reg = 7,
    Trig_Rate_Reg = 8,
    Spare_Reg = 9,
    SegCode_Port = 10,
    QDR_Port = 11,
    Error_Reg = 15,
};

// Ctrl_Reg bits.
constexpr std::uint32_t TRIG_REP_EN = 0x00000004;
constexpr std::uint32_t STATUS_RD = 0x00000008;
constexpr std::uint32_t SYN_CLK = 0x00000010;
constexpr std::uint32_t SYN_DATA = 0x00000020;
constexpr std::uint32_t SYN_LE = 0x00000100;
constexpr std::uint32_t EXT_REF = 0x00000400;
constexpr std::uint32_t CH1_WIN_ADJ = 0x00003000;
constexpr std::uint32_t CH1_WIN_ADJ_LO = 0x00001000;
constexpr std::uint32_t CH1_WIN_ADJ_HI = 0x00002000;
constexpr std::uint32_t CH2_WIN_ADJ = 0x0000C000;
constexpr std::uint32_t CH2_WIN_ADJ_LO = 0x00004000;
constexpr std::uint32_t CH2_WIN_ADJ_HI = 0x00008000;
constexpr std::uint32_t SOFT_TRIG = 0x00010000;
constexpr std::uint32_t INT_TRIG = 0x00020000;
constexpr std::uint32_t RUN = 0x00080000;
constexpr std::uint32_t RUN_HOLD = 0x00100000;
constexpr std::uint32_t RUN_STROBE = 0x00200000;
constexpr std::uint32_t TRIG_MODE = 0x00400000;
constexpr std::uint32_t DEBUG_MKR2 = 0x00800000;
constexpr std::uint32_t QDR_BANK = 0x02000000;
constexpr std::uint32_t QDR_LANE = 0x0C000000;
constexpr int QDR_LANE_SHIFT = 26;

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
