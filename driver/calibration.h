// Per-board calibration of the DAC data windows: for each board, keyed by the description its USB
// bridge reports, a table of clock rates and the window adjustment of each channel at that rate.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qvx {

// One calibration point: from Freq (Hz) upwards, Adj applies. High nibble: channel 1, low
// nibble: channel 2, each 0..3.
struct TWinAdj {
    std::uint64_t Freq;
    std::uint8_t Adj;
};

// Two-channel boards: 2.8 GHz down to 1.7 GHz in steps of 100 MHz.
using TWinAdjArray = std::array<TWinAdj, 12>;
// One-channel boards: 4.3 GHz down to 100 MHz in steps of 100 MHz, then 25 MHz.
using TWinAdjArray_Thrx = std::array<TWinAdj, 44>;

// One board of the calibration list: its complete bridge description and its table.
template <typename Table>
struct Cal_Row {
    std::string_view key;
    const Table* table;
};

// The built-in lists, in the order they are searched, and the tables used when no row matches.
std::span<const Cal_Row<TWinAdjArray>> quorvex_cal_rows();
std::span<const Cal_Row<TWinAdjArray_Thrx>> thrx_cal_rows();
const TWinAdjArray& Quorvex_Default_Table();
const TWinAdjArray_Thrx& Thrx_Default_Table();

// A two-channel table continued below 1.7 GHz: its 12 entries, then 1.6 GHz down to 100 MHz,
// repeating the adjustments of 2.0, 1.9, 1.8 and 1.7 GHz in turn.
using TwoChannelWorkingList = std::array<TWinAdj, 28>;
TwoChannelWorkingList two_channel_working_list(const TWinAdjArray& table);

// Adjustment byte for a board and a clock rate (Hz), 0 when no entry applies. Searches the
// one-channel list when one_channel is true, else the two-channel list; missing is set to true
// (and never cleared) when the description matches no key and the default table was used.
std::uint8_t lookup_adj(std::string_view description, double rate, bool one_channel, bool& missing);

}  // namespace qvx
