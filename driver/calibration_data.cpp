// Calibration data of the boards, laid out like their calibration sheets: one table per line, the
// Adj bytes in hexadecimal from the highest clock rate down (high nibble channel 1, low nibble
// channel 2), then the list of boards, in search order, with the table each one uses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/calibration.h"

namespace qvx {
namespace {

// 64 bits wide because the rates need it: 4300 MHz is 4,300,000,000 Hz, above the 32-bit unsigned
// maximum of 4,294,967,295.
constexpr std::uint64_t kMHz = 1'000'000;

// Accepts lower-case letters only; "A" ends in the throw just as a blank would.
constexpr std::uint8_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    // The tables are constexpr, and a throw reached during constant evaluation is not a constant
    // expression, so a mistyped sheet stops the build instead of failing at run time.
    throw "calibration sheet: not a hexadecimal digit";
}

// Bytes of a sheet line: N two-digit hexadecimal numbers separated by single blanks.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> sheet_bytes(std::string_view line) {
    // N entries take 2 * N digits and N - 1 blanks: 35 characters for 12 entries, 131 for 44. Once
    // this holds, the indexes used below stay inside the line.
    if (line.size() != 3 * N - 1) throw "calibration sheet: wrong number of entries";
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        // Entry i starts at 3 * i, so its separator is the character before: position 2 for entry
        // 1. Entry 0 has none, and without the i > 0 test the index would wrap around.
        if (i > 0 && line[3 * i - 1] != ' ') throw "calibration sheet: entries not separated";
        // "23" gives 2 * 16 + 3 = 0x23, which is 2 for channel 1 and 3 for channel 2.
        bytes[i] =
            static_cast<std::uint8_t>(hex_digit(line[3 * i]) * 16 + hex_digit(line[3 * i + 1]));
    }
    return bytes;
}

// Two-channel sheet: 2.8 GHz down to 1.7 GHz in steps of 100 MHz.
constexpr TWinAdjArray two_channel(std::string_view line) {
    const auto adj = sheet_bytes<12>(line);
    TWinAdjArray table{};
    // Runs from 2800 MHz at i = 0 to 1700 MHz at i = 11. The order must stay descending, because
    // the lookup takes the first entry at or below the rate: 2.75 GHz passes over 2.8 GHz and uses
    // the 2.7 GHz entry.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = {(2800 - 100 * i) * kMHz, adj[i]};
    return table;
}

// One-channel sheet: 4.3 GHz down to 100 MHz in steps of 100 MHz, then 25 MHz.
constexpr TWinAdjArray_Thrx one_channel(std::string_view line) {
    const auto adj = sheet_bytes<44>(line);
    TWinAdjArray_Thrx table{};
    // Stops before the last slot, which is off the 100 MHz grid: i = 42 gives 100 MHz, while i =
    // 43 would give 0, a frequency the lookup skips.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        table[i] = {(4300 - 100 * i) * kMHz, adj[i]};
    }
    // Serves rates from 25 MHz up to just below 100 MHz. Below 25 MHz no entry applies and the
    // lookup returns 0.
    table.back() = {25 * kMHz, adj.back()};
    return table;
}

// clang-format off

// Two-channel, x 100 MHz:                28 27 26 25 24 23 22 21 20 19 18 17
constexpr TWinAdjArray Q1  = two_channel("22 11 00 33 22 11 00 33 22 11 00 33");
// The same cycle of four values as Q1, one step ahead: 2.8 GHz has 0x11, which Q1 has at 2.7 GHz.
// The two-channel lookup repeats the last four entries below 1.7 GHz, so the cycle goes on
// unbroken there, with 0x11 again at 1.6 GHz.
constexpr TWinAdjArray Q2  = two_channel("11 00 33 22 11 00 33 22 11 00 33 22");
constexpr TWinAdjArray Q3  = two_channel("33 22 11 00 33 22 11 00 33 22 11 00");
// Here the channels differ: at 2.8 GHz channel 1 gets 2 and channel 2 gets 3.
constexpr TWinAdjArray Q4  = two_channel("23 12 01 30 23 12 01 30 23 12 01 30");
constexpr TWinAdjArray Q5  = two_channel("32 21 10 03 32 21 10 03 32 21 10 03");
// Equal to Q1 from 2.5 GHz down; only the three highest rates differ.
constexpr TWinAdjArray Q6  = two_channel("11 00 33 33 22 11 00 33 22 11 00 33");
// The channels differ from 2.8 to 2.3 GHz; from 2.2 GHz down the table equals Q2.
constexpr TWinAdjArray Q7  = two_channel("01 30 23 12 01 30 33 22 11 00 33 22");
// Differs from Q2 only at 1.8 GHz, with 0x11 in place of 0x33. Because the working list repeats
// the last four entries, that one value also applies at 1.4, 1.0, 0.6 and 0.2 GHz.
constexpr TWinAdjArray Q8  = two_channel("11 00 33 22 11 00 33 22 11 00 11 22");

// One-channel, x 100 MHz:                     43 42 41 40 39 38 37 36 35 34 33 32 31 30 29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 14 13 12 11 10 09 08 07 06 05 04 03 02 01 25 MHz
constexpr TWinAdjArray_Thrx T1  = one_channel("00 00 33 33 22 11 11 00 00 33 33 22 22 22 11 11 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22");
constexpr TWinAdjArray_Thrx T2  = one_channel("00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22");
constexpr TWinAdjArray_Thrx T3  = one_channel("00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 33 33 33");
constexpr TWinAdjArray_Thrx T4  = one_channel("33 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 00 22 11");
// Differs from T3 only at 200 MHz, where T3 has 0x33 and this table 0x00.
constexpr TWinAdjArray_Thrx T5  = one_channel("00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33");
constexpr TWinAdjArray_Thrx T6  = one_channel("11 00 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 22 22 11 11 00 00 33 33 22 22 11 11 00 33 33 22 22 11 11 00 00 33 33");
constexpr TWinAdjArray_Thrx T7  = one_channel("00 00 00 22 22 22 22 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33");
constexpr TWinAdjArray_Thrx T8  = one_channel("00 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33");
// Differs from T8 only at 4.3, 4.2 and 4.0 GHz.
constexpr TWinAdjArray_Thrx T9  = one_channel("11 11 00 00 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33");
constexpr TWinAdjArray_Thrx T10 = one_channel("11 00 00 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33");
// Differs from T2 only at 4.0 GHz, with 0x33 in place of 0x22.
constexpr TWinAdjArray_Thrx T11 = one_channel("00 33 33 33 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22");
constexpr TWinAdjArray_Thrx T12 = one_channel("00 00 33 33 33 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 00 00 33 33 22 22 22 11 00 00 00 33 33 22 22 11 11 00 00 33 33");
constexpr TWinAdjArray_Thrx T13 = one_channel("11 11 00 33 33 22 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 11 11 00 00 33 33 22 22 11 11 00 33 33 22 22 11 11 00 00 33 33");
// Differs from T13 only at 3.8 GHz, with 0x33 in place of 0x22.
constexpr TWinAdjArray_Thrx T14 = one_channel("11 11 00 33 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 11 11 00 00 33 33 22 22 11 11 00 33 33 22 22 11 11 00 00 33 33");
// Differs from T14 only at 4.0 GHz, with 0x00 in place of 0x33.
constexpr TWinAdjArray_Thrx T15 = one_channel("11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 11 11 00 00 33 33 22 22 11 11 00 33 33 22 22 11 11 00 00 33 33");
constexpr TWinAdjArray_Thrx T16 = one_channel("11 11 00 00 00 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00");
// Differs from T16 only at 4.3 and 4.1 GHz.
constexpr TWinAdjArray_Thrx T17 = one_channel("22 11 11 00 00 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00");
constexpr TWinAdjArray_Thrx T18 = one_channel("00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22");
constexpr TWinAdjArray_Thrx T19 = one_channel("11 00 00 33 33 22 11 11 00 00 33 33 33 22 22 11 11 00 33 22 22 11 11 00 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 22 22");
// Differs from T19 only in the last two entries, 100 MHz and 25 MHz, which the sheet places side
// by side although the step between them is 75 MHz.
constexpr TWinAdjArray_Thrx T20 = one_channel("11 00 00 33 33 22 11 11 00 00 33 33 33 22 22 11 11 00 33 22 22 11 11 00 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 11 11");
constexpr TWinAdjArray_Thrx T21 = one_channel("11 00 00 33 33 22 11 11 00 00 33 33 33 22 22 11 11 00 33 22 22 11 11 00 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33");
constexpr TWinAdjArray_Thrx T22 = one_channel("11 00 33 33 22 22 11 11 00 33 33 33 33 22 22 11 11 00 33 22 22 11 11 00 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33");
// Differs from T21 only at 3.9 GHz, with 0x22 in place of 0x33.
constexpr TWinAdjArray_Thrx T23 = one_channel("11 00 00 33 22 22 11 11 00 00 33 33 33 22 22 11 11 00 33 22 22 11 11 00 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33");
constexpr TWinAdjArray_Thrx T24 = one_channel("11 11 00 00 33 33 22 11 11 11 00 33 33 22 22 11 11 00 33 33 22 11 33 00 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33");
// Differs from T22 only at 2.1 GHz, with 0x33 in place of 0x11.
constexpr TWinAdjArray_Thrx T25 = one_channel("11 00 33 33 22 22 11 11 00 33 33 33 33 22 22 11 11 00 33 22 22 11 33 00 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33");
constexpr TWinAdjArray_Thrx T26 = one_channel("11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33");
// Differs from T26 only at 4.2 and 4.0 GHz.
constexpr TWinAdjArray_Thrx T27 = one_channel("11 11 00 00 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33");

// Two-channel boards, searched in this order.
constexpr Cal_Row<TWinAdjArray> kQuorvexRows[] = {
    {"Quorvex_E_SN00218_M2", &Q1},
    {"Quorvex_E_SN00217_M8", &Q1},
    {"Quorvex_E_SN00216_M8", &Q1},
    {"Quorvex_E_SN00215_M2", &Q2},
    {"Quorvex_E_SN00206_M8", &Q3},
    {"Quorvex_E_SN00205_M8", &Q4},
    {"Quorvex_E_SN00201_M2", &Q3},
    {"Quorvex_E_SN00195_M8", &Q1},
    {"Quorvex_E_SN00184_M8", &Q1},
    {"Quorvex_E_SN00183_M2", &Q1},
    {"Quorvex_E_SN00182_M8", &Q3},
    {"Quorvex_E_SN00181_M8", &Q5},
    {"Quorvex_E_SN00180_M2", &Q5},
    {"Quorvex_E_SN00179_M2", &Q5},
    {"Quorvex_D_SN00178_M2", &Q5},
    {"Quorvex_D_SN00177_M8", &Q5},
    {"Quorvex_D_SN00176_M8", &Q5},
    {"Quorvex_D_SN00157_M8", &Q5},
    {"Quorvex_D_SN00156_M8", &Q5},
    {"Quorvex_D_SN00155_M8", &Q1},
    {"Quorvex_D_SN00154_M8", &Q1},
    {"Quorvex_D_SN00153_M2", &Q1},
    {"Quorvex_D_SN00143_M2", &Q3},
    {"Quorvex_D_SN00136_M2", &Q3},
    {"Quorvex_D_SN00135_M8", &Q1},
    {"Quorvex_D_SN00134_M8", &Q1},
    {"Quorvex_C_SN00125_M8", &Q1},
    {"Quorvex_C_SN00124_M2", &Q1},
    {"Quorvex_C_SN00123_M2", &Q1},
    {"Quorvex_C_SN00122_M8", &Q1},
    {"Quorvex_C_SN00121_M2", &Q2},
    {"Quorvex_C_SN00120_M2", &Q6},
    {"Quorvex_C_SN00119_M2", &Q7},
    {"Quorvex_C_SN00118_M2", &Q2},
    {"Quorvex_C_SN00117_M2", &Q2},
    {"Quorvex_B8_SN00104",   &Q2},
    {"Quorvex_B2_SN00105",   &Q2},
    {"Quorvex_B2_SN00103",   &Q8},
    {"Quorvex_B2_SN00102",   &Q1},
};

// One-channel boards, searched in this order.
constexpr Cal_Row<TWinAdjArray_Thrx> kThrxRows[] = {
    {"Quorvex_Z_Thrx_B_SN232_M16", &T2},
    {"Quorvex_Z_Thrx_A_SN231_M16", &T1},
    {"Quorvex_Z_Thrx_A_SN230_M16", &T1},
    {"Quorvex_Z_Thrx_A_SN229_M4",  &T1},
    {"Quorvex_Z_Thrx_A_SN228_M4",  &T1},
    {"Quorvex_Z_Thrx_A_SN191_M16", &T1},
    {"Quorvex_Z_Thrx_A_SN190_M4",  &T1},
    {"Quorvex_Z_Thrx_A_SN189_M16", &T1},
    {"Quorvex_Z_Thrx_A_SN188_M4",  &T1},
    {"Quorvex_Z_Thrx_A_SN172_M4",  &T3},
    {"Quorvex_Z_Thrx_A_SN171_M4",  &T1},
    {"Quorvex_Z_ThrxB_SN0316_M16", &T4},
    {"Quorvex_Z_ThrxB_SN0315_M16", &T5},
    {"Quorvex_Z_ThrxB_SN0304_M4",  &T6},
    {"Quorvex_Z_ThrxB_SN0303_M16", &T7},
    {"Quorvex_Z_ThrxB_SN0302_M16", &T8},
    {"Quorvex_Z_ThrxB_SN0301_M4",  &T9},
    {"Quorvex_Z_ThrxB_SN0298_M4",  &T10},
    {"Quorvex_Z_ThrxB_SN0297_M4",  &T11},
    {"Quorvex_Z_ThrxB_SN0296_M4",  &T12},
    {"Quorvex_Z_ThrxB_SN0294_M4",  &T13},
    {"Quorvex_Z_ThrxB_SN0293_M4",  &T14},
    {"Quorvex_Z_ThrxB_SN0292_M4",  &T15},
    {"Quorvex_Z_ThrxB_SN0291_M4",  &T16},
    {"Quorvex_Z_ThrxB_SN0290_M4",  &T17},
    {"Quorvex_Z_ThrxB_SN0289_M4",  &T17},
    {"Quorvex_Z_ThrxB_SN0288_M16", &T18},
    {"Quorvex_Z_ThrxB_SN0287_M16", &T19},
    {"Quorvex_Z_ThrxB_SN0286_M16", &T20},
    {"Quorvex_Z_ThrxB_SN0285_M4",  &T20},
    {"Quorvex_Z_ThrxB_SN0284_M4",  &T21},
    {"Quorvex_Z_ThrxB_SN0283_M4",  &T21},
    {"Quorvex_Z_ThrxB_SN0282_M4",  &T21},
    {"Quorvex_Z_ThrxB_SN0281_M4",  &T21},
    {"Quorvex_Z_ThrxB_SN0280_M4",  &T22},
    {"Quorvex_Z_ThrxB_SN0279_M4",  &T22},
    {"Quorvex_Z_ThrxB_SN0278_M4",  &T23},
    {"Quorvex_Z_ThrxB_SN0277_M4",  &T24},
    {"Quorvex_Z_ThrxB_SN0276_M4",  &T23},
    {"Quorvex_Z_ThrxB_SN0275_M16", &T25},
    {"Quorvex_Z_ThrxB_SN0270_M16", &T26},
    {"Quorvex_Z_ThrxB_SN0269_M4",  &T27},
    {"Quorvex_Z_ThrxB_SN0268_M8",  &T27},
    {"Quorvex_Z_ThrxB_SN0267_M16", &T26},
    {"Quorvex_Z_ThrxB_SN0263_M4",  &T26},
    {"Quorvex_Z_ThrxB_SN0257_M16", &T3},
    {"Quorvex_Z_ThrxB_SN0254_M16", &T3},
    {"Quorvex_Z_ThrxB_SN0247_M16", &T3},
    {"Quorvex_Z_ThrxB_SN0245_M16", &T3},
    {"Quorvex_Z_ThrxB_SN0243_M16", &T3},
};
// clang-format on

static_assert(std::size(kQuorvexRows) == 39);
// The row count is fixed on purpose of the check: a row lost or added by accident stops the build,
// so a new board means changing this number too. A wrong key or table in a row is not noticed
// here.
static_assert(std::size(kThrxRows) == 50);

}  // namespace

// The span, the rows and the tables they point to all have static storage, so callers may keep
// them for the life of the program. The search compares whole descriptions and stops at the first
// equal key, so a second row with the same key would have no effect.
std::span<const Cal_Row<TWinAdjArray>> quorvex_cal_rows() {
    return kQuorvexRows;
}
std::span<const Cal_Row<TWinAdjArray_Thrx>> thrx_cal_rows() {
    return kThrxRows;
}
// Q1 is both the fallback and the table of several listed boards, so editing it for one of those
// boards also changes each two-channel board without a row. Give such a board a table of its own
// instead.
const TWinAdjArray& Quorvex_Default_Table() {
    return Q1;
}
const TWinAdjArray_Thrx& Thrx_Default_Table() {
    return T1;
}

}  // namespace qvx
