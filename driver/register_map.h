// The card's register map: register numbers, block destinations and the Ctrl_Reg bit masks. Plain
// constants, shared by the driver and the front ends (through driver/accessors.h), which show and
// set register values by name.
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

}  // namespace qvx
