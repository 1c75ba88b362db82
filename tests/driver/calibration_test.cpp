// Calibration tables: which table a board gets, how a rate picks its entry, and the flag that
// records a board without calibration.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/calibration.h"
#include "driver/driver_state.h"

namespace qvx {
namespace {

// Bytes of a calibration sheet line ("22 11 00 ...").
std::vector<std::uint8_t> sheet(std::string_view line) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < line.size(); i += 3) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(line.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Rates of the entries of a sheet, highest first.
std::vector<double> sheet_rates(bool one_channel) {
    std::vector<double> rates;
    const int top = one_channel ? 43 : 28, bottom = one_channel ? 1 : 17;
    for (int r = top; r >= bottom; --r) rates.push_back(r * 100e6);
    if (one_channel) rates.push_back(25e6);
    return rates;
}

struct BoardCase {
    const char* description;
    bool one_channel;
    const char* sheet;  // the board's calibration sheet
};

// A sample of boards from both lists, first and last rows included, with their sheets.
const BoardCase kBoards[] = {
    {"Quorvex_E_SN00218_M2", false, "22 11 00 33 22 11 00 33 22 11 00 33"},  // Q1
    {"Quorvex_E_SN00205_M8", false, "23 12 01 30 23 12 01 30 23 12 01 30"},  // Q4
    {"Quorvex_D_SN00178_M2", false, "32 21 10 03 32 21 10 03 32 21 10 03"},  // Q5
    {"Quorvex_C_SN00120_M2", false, "11 00 33 33 22 11 00 33 22 11 00 33"},  // Q6
    {"Quorvex_C_SN00119_M2", false, "01 30 23 12 01 30 33 22 11 00 33 22"},  // Q7
    {"Quorvex_B8_SN00104", false, "11 00 33 22 11 00 33 22 11 00 33 22"},    // Q2
    {"Quorvex_B2_SN00103", false, "11 00 33 22 11 00 33 22 11 00 11 22"},    // Q8
    {"Quorvex_B2_SN00102", false, "22 11 00 33 22 11 00 33 22 11 00 33"},    // Q1
    {"Quorvex_Z_Thrx_B_SN232_M16", true,                                     // T2
     "00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 "
     "00 00 33 33 22 22 11 11 00 00 33 33 22"},
    {"Quorvex_Z_Thrx_A_SN172_M4", true,  // T3
     "00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 "
     "11 00 00 33 33 22 22 11 11 00 33 33 33"},
    {"Quorvex_Z_ThrxB_SN0316_M16", true,  // T4
     "33 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 "
     "00 00 33 33 22 22 11 11 00 00 00 22 11"},
    {"Quorvex_Z_ThrxB_SN0304_M4", true,  // T6
     "11 00 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 22 22 11 11 00 00 33 33 22 22 "
     "11 11 00 33 33 22 22 11 11 00 00 33 33"},
    {"Quorvex_Z_ThrxB_SN0277_M4", true,  // T24
     "11 11 00 00 33 33 22 11 11 11 00 33 33 22 22 11 11 00 33 33 22 11 33 00 11 00 00 33 33 22 22 "
     "11 11 00 00 33 33 22 22 11 11 00 00 33"},
    {"Quorvex_Z_ThrxB_SN0268_M8", true,  // T27
     "11 11 00 00 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 "
     "11 11 00 00 33 33 22 22 11 11 00 00 33"},
    {"Quorvex_Z_ThrxB_SN0243_M16", true,  // T3
     "00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 11 00 00 33 33 22 22 11 "
     "11 00 00 33 33 22 22 11 11 00 33 33 33"},
};

TEST(Calibration, BoardsGetTheirSheet) {
    for (const auto& board : kBoards) {
        SCOPED_TRACE(board.description);
        const auto adj = sheet(board.sheet);
        const auto rates = sheet_rates(board.one_channel);
        ASSERT_EQ(adj.size(), rates.size());
        bool missing = false;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            SCOPED_TRACE(rates[i]);
            // An entry applies from its own rate up to just below the next higher entry.
            EXPECT_EQ(lookup_adj(board.description, rates[i], board.one_channel, missing), adj[i]);
            const double below_next = i == 0 ? 1e10 : rates[i - 1] - 1.0;
            EXPECT_EQ(lookup_adj(board.description, below_next, board.one_channel, missing),
                      adj[i]);
        }
        EXPECT_FALSE(missing);
    }
}

TEST(Calibration, ListsHoldEveryBoardOnceWithWellFormedKeys) {
    const std::regex two_channel_key("Quorvex_[A-Z]([0-9]_SN[0-9]{5}|_SN[0-9]{5}_M[28])");
    const std::regex one_channel_key("Quorvex_Z_Thrx(_A|_B|B)_SN[0-9]{3,4}_M(4|8|16)");
    std::set<std::string_view> keys;
    for (const auto& row : quorvex_cal_rows()) {
        EXPECT_TRUE(std::regex_match(std::string(row.key), two_channel_key)) << row.key;
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    }
    for (const auto& row : thrx_cal_rows()) {
        EXPECT_TRUE(std::regex_match(std::string(row.key), one_channel_key)) << row.key;
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    }
    EXPECT_EQ(quorvex_cal_rows().size(), 39u);
    EXPECT_EQ(thrx_cal_rows().size(), 50u);
    // Every adjustment is a pair of 2-bit values.
    for (const auto& row : quorvex_cal_rows()) {
        for (const auto& e : *row.table) EXPECT_EQ(e.Adj & 0xCC, 0) << row.key;
    }
    for (const auto& row : thrx_cal_rows()) {
        for (const auto& e : *row.table) EXPECT_EQ(e.Adj & 0xCC, 0) << row.key;
    }
}

// A description matches only a key of the same length and bytes; anything else gets the model's
// default table and is recorded as missing.
TEST(Calibration, ExactMatchOnly) {
    struct Case {
        const char* description;
        bool one_channel;
        double rate;
        std::uint8_t adj;
        bool missing;
    };
    const Case cases[] = {
        {"Quorvex_E_SN00215_M2", false, 2.8e9, 0x11, false},  // Q2
        {"quorvex_E_SN00215_M2", false, 2.8e9, 0x22, true},   // case differs: Q1
        {"Quorvex_E_SN00215_m2", false, 2.8e9, 0x22, true},
        {"Quorvex_E_SN00215_M2 ", false, 2.8e9, 0x22, true},  // trailing blank
        {"Quorvex_E_SN00215_M22", false, 2.8e9, 0x22, true},  // trailing character
        {"Quorvex_E_SN00215_M", false, 2.8e9, 0x22, true},    // prefix of a key
        {"", false, 2.8e9, 0x22, true},
        {"Quorvex_Z_ThrxB_SN0316_M16", true, 4.3e9, 0x33, false},  // T4
        {"Quorvex_Z_ThrxB_SN0316_M16X", true, 4.3e9, 0x00, true},  // T1
        {"QUORVEX_Z_THRXB_SN0316_M16", true, 4.3e9, 0x00, true},
        {"Quorvex_E_SN00215_M2", true, 4.3e9, 0x00, true},  // other model's list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        bool missing = false;
        EXPECT_EQ(lookup_adj(c.description, c.rate, c.one_channel, missing), c.adj);
        EXPECT_EQ(missing, c.missing);
    }
}

// Below 1.7 GHz a two-channel board repeats its 2.0, 1.9, 1.8 and 1.7 GHz adjustments every
// 400 MHz, down to 100 MHz; below that no entry applies.
TEST(Calibration, TwoChannelDerivedEntries) {
    const char* board = "Quorvex_E_SN00205_M8";  // Q4: 2.0..1.7 GHz = 23 12 01 30
    struct Case {
        double rate;
        std::uint8_t adj;
    };
    const Case cases[] = {
        {1.6e9, 0x23}, {1.5e9, 0x12},     {1.4e9, 0x01},    {1.3e9, 0x30}, {1.25e9, 0x23},
        {1.2e9, 0x23}, {0.5e9, 0x30},     {0.4e9, 0x23},    {0.3e9, 0x12}, {0.2e9, 0x01},
        {0.1e9, 0x30}, {1.7e9 - 1, 0x23}, {100e6 - 0.5, 0}, {50e6, 0},     {25e6, 0},
    };
    for (const auto& c : cases) {
        bool missing = false;
        EXPECT_EQ(lookup_adj(board, c.rate, false, missing), c.adj) << c.rate;
    }
    const auto list = two_channel_working_list(Quorvex_Default_Table());
    EXPECT_EQ(list[12].Freq, 1'600'000'000u);
    EXPECT_EQ(list.back().Freq, 100'000'000u);
}

TEST(Calibration, RatesOutsideTheTables) {
    bool missing = false;
    // Above the first entry the first entry applies.
    EXPECT_EQ(lookup_adj("Quorvex_C_SN00119_M2", 3e9, false, missing), 0x01);
    EXPECT_EQ(lookup_adj("Quorvex_C_SN00119_M2", 2.55e9, false, missing), 0x12);
    EXPECT_EQ(lookup_adj("Quorvex_Z_ThrxB_SN0304_M4", 6e9, true, missing), 0x11);
    // One-channel boards: 25 MHz entry from 25 MHz up to below 100 MHz, nothing below it.
    EXPECT_EQ(lookup_adj("Quorvex_Z_ThrxB_SN0316_M16", 50e6, true, missing), 0x11);
    EXPECT_EQ(lookup_adj("Quorvex_Z_ThrxB_SN0316_M16", 25e6, true, missing), 0x11);
    EXPECT_EQ(lookup_adj("Quorvex_Z_ThrxB_SN0316_M16", 24'999'999, true, missing), 0);
    EXPECT_FALSE(missing);
}

TEST(Calibration, MissingCalibrationIsKept) {
    bool missing = false;
    EXPECT_EQ(lookup_adj("Quorvex_C_SN00119_M2", 2.8e9, false, missing), 0x01);
    EXPECT_FALSE(missing);
    EXPECT_EQ(lookup_adj("Quorvex_C_SN00999_M2", 2.8e9, false, missing), 0x22);
    EXPECT_TRUE(missing);
    EXPECT_EQ(lookup_adj("Quorvex_C_SN00119_M2", 2.8e9, false, missing), 0x01);
    EXPECT_TRUE(missing);
}

}  // namespace
}  // namespace qvx
