/*
 * Checks the rules that depend on the board model and its serial number: reading the number from a
 * description, the power-down threshold, the clock presets, the window texts and the selector
 * entries. The functions are called with plain values, without a window or a card. The bool passed
 * to most of them picks the model: false the two-channel one, true the one-channel one.
 */
#include "app/board_reset.h"

#include <gtest/gtest.h>

namespace {

// Leading zeros do not matter (SN00218 gives 218), and the number may end at an underscore or at
// the end of the text.
TEST(BoardReset, SerialNumberFromDescription) {
    const struct {
        const char* description;
        std::int32_t serial;
    } cases[] = {
        {"Quorvex_E_SN00218_M2", 218},
        {"Quorvex_Z_Thrx_B_SN232_M16", 232},
        {"Quorvex_E_SN0178_M2", 178},
        {"Quorvex_E_SN179", 179},
        {"", 0},
        // Serial part that is not a decimal number: counts as 0 instead of failing.
        {"Quorvex_E_SNabc_M2", 0},
        {"Quorvex_E", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::board_serial_number(c.description), c.serial) << c.description;
    }
}

// The limits are inclusive: 179 for the two-channel model, 232 for the one-channel model. Serial
// number 0, which an unreadable description gives, stays below both.
TEST(BoardReset, PowerDownThresholdPerModel) {
    EXPECT_FALSE(app::power_down_enabled(false, 178));
    EXPECT_TRUE(app::power_down_enabled(false, 179));
    EXPECT_FALSE(app::power_down_enabled(true, 231));
    EXPECT_TRUE(app::power_down_enabled(true, 232));
    EXPECT_FALSE(app::power_down_enabled(true, 0));
}

TEST(BoardReset, PresetsAreInsertedOnceForTheOneChannelModel) {
    EXPECT_TRUE(app::presets_to_insert(false, "2.500e9").empty());
    const auto first = app::presets_to_insert(true, "2.500e9");
    // ASSERT ends the test here on a wrong size, before first[0] and first[1] are read.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "4.000e9");
    EXPECT_EQ(first[1], "3.000e9");
    EXPECT_TRUE(app::presets_to_insert(true, "4.000e9").empty());
}

// Only the pair of the two-channel model and "4.000e9" removes something, and the result is a
// count: the same two entries that the insertion adds.
TEST(BoardReset, OneChannelPresetsAreTakenOutForTheTwoChannelModel) {
    EXPECT_EQ(app::presets_to_remove(false, "4.000e9"), 2);
    EXPECT_EQ(app::presets_to_remove(false, "2.500e9"), 0);
    EXPECT_EQ(app::presets_to_remove(true, "4.000e9"), 0);
    EXPECT_EQ(app::presets_to_remove(true, "2.500e9"), 0);
}

TEST(BoardReset, ModelSettings) {
    const auto& q = app::model_settings(false);
    const auto& t = app::model_settings(true);
    EXPECT_EQ(q.header, "Quorvex, 2-CH, 2.5 GS/sec, 12-bit Arbitrary Waveform Generator (64-bit)");
    EXPECT_EQ(t.header, "Thraxel, 1-CH, 4.0 GS/sec, 12-bit Arbitrary Waveform Generator (64-bit)");
    EXPECT_EQ(q.clock_group_caption, " 1) Set D/A Clock Rate  (25 Mhz to 2.5 GHz) ");
    EXPECT_EQ(t.clock_group_caption, " 1) Set D/A Clock Rate  (25 Mhz to 4.0 GHz) ");
    EXPECT_EQ(q.clock_rate, 2.0e9);
    EXPECT_EQ(t.clock_rate, 3.0e9);
    EXPECT_TRUE(q.channel2_enabled);
    EXPECT_FALSE(t.channel2_enabled);
    // No value, as opposed to an empty text, for the two-channel model.
    EXPECT_FALSE(q.clock_texts.has_value());
    EXPECT_EQ(t.clock_texts, "3.000e9");
}

// Numbers start at 1, so the entry at index 0 ends in "# 1" and the last of ten in "# 10".
TEST(BoardReset, SelectorItemsNameTheModel) {
    const auto quorvex = app::selector_items(false);
    const auto thraxel = app::selector_items(true);
    ASSERT_EQ(quorvex.size(), 10u);
    ASSERT_EQ(thraxel.size(), 10u);
    EXPECT_EQ(quorvex.front(), "Quorvex # 1");
    EXPECT_EQ(quorvex.back(), "Quorvex # 10");
    EXPECT_EQ(thraxel.front(), "Thraxel # 1");
    EXPECT_EQ(thraxel.back(), "Thraxel # 10");
}

}  // namespace
