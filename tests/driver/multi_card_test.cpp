// Two cards of different models and references: each card's clock, calibration window bits,
// sample packing and trigger source are its own, whichever card was opened or set last.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "driver/accessors.h"
#include "driver/registers.h"
#include "sim_cards.h"
#include "wire_transfers.h"

namespace qvx::test {
namespace {

// Card 1: an uncalibrated two-channel board (default table Q1). Card 2: a calibrated one-channel
// board (table T4).
constexpr const char* kMixed = "Quorvex_E_SN00999_M2,Quorvex_Z_ThrxB_SN0316_M16";

std::vector<std::uint16_t> ramp(std::size_t n) {
    std::vector<std::uint16_t> samples(n);
    std::mt19937 random(7);
    for (auto& s : samples) s = static_cast<std::uint16_t>(random() & 0xFFF);
    return samples;
}

class MixedCards : public testing::TestWithParam<bool> {
  protected:
    // Opens both cards, in the order of the parameter (true: card 2 first), and initialises them.
    void SetUp() override {
        Quorvex_GetNumCards();
        const std::int32_t order[2] = {GetParam() ? 2 : 1, GetParam() ? 1 : 2};
        for (std::int32_t card : order) ASSERT_EQ(Quorvex_Open(card), 0);
        for (std::int32_t card : order) ASSERT_EQ(Quorvex_Initialize(card), 0);
    }
    sim::CardFpga& fpga(std::int32_t card) { return sim.card(static_cast<std::size_t>(card - 1)); }

    SimCards sim{kMixed};
};

TEST_P(MixedCards, ModelAndCalibrationFlagArePerCard) {
    EXPECT_FALSE(Is_Thrx_Card(1));
    EXPECT_TRUE(Is_Thrx_Card(2));
    ASSERT_NE(Quorvex_SetClkRate(1, 2.0e9), 0.0);
    ASSERT_NE(Quorvex_SetClkRate(2, 3.5e9), 0.0);
    EXPECT_TRUE(Cal_Missing(1));
    EXPECT_FALSE(Cal_Missing(2));
}

// The external reference on card 2, then a board reset of card 1: card 1 keeps its internal
// reference (R = 5), its loop locks, and each card's windows come from its own model's table.
TEST_P(MixedCards, ClockAndWindowsFollowEachCardsOwnSettings) {
    ASSERT_EQ(Quorvex_Ext10MHz(2, 1), 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    EXPECT_EQ(Quorvex_SetClkRate(1, 2.0e9), 2.0e9);
    EXPECT_EQ(Quorvex_SetClkRate(2, 3.5e9), 3.5e9);

    const auto& synth1 = fpga(1).synth();
    EXPECT_EQ(synth1.r_divider(), 5u);
    EXPECT_FALSE(synth1.external_reference());
    EXPECT_TRUE(synth1.locked());
    EXPECT_DOUBLE_EQ(synth1.sample_clock_hz(), 2.0e9);
    // Q1 at 2.0 GHz: 22 (the one-channel default would give 00).
    EXPECT_EQ(synth1.ch1_window(), 2u);
    EXPECT_EQ(synth1.ch2_window(), 2u);

    const auto& synth2 = fpga(2).synth();
    EXPECT_EQ(synth2.r_divider(), 1u);
    EXPECT_TRUE(synth2.external_reference());
    EXPECT_TRUE(synth2.locked());
    EXPECT_DOUBLE_EQ(synth2.sample_clock_hz(), 3.5e9);
    // T4 at 3.5 GHz: 00 (the two-channel default would give 22).
    EXPECT_EQ(synth2.ch1_window(), 0u);
    EXPECT_EQ(synth2.ch2_window(), 0u);

    // A board reset of card 2 keeps its own reference choice.
    ASSERT_EQ(Quorvex_Initialize(2), 0);
    EXPECT_EQ(synth2.r_divider(), 1u);
    EXPECT_TRUE(synth2.locked());
    EXPECT_TRUE(synth1.locked());
}

// Card 1 on the external trigger, card 2 on the internal one: each starts with its own source.
TEST_P(MixedCards, TriggerSourceIsPerCard) {
    ASSERT_EQ(Quorvex_SelExtTrig(2, 0), 0);
    ASSERT_EQ(Quorvex_SelExtTrig(1, 1), 0);
    ASSERT_EQ(Quorvex_Run(2, 0), 0);
    EXPECT_NE(fpga(2).reg(Ctrl_Reg) & INT_TRIG, 0u);
    EXPECT_NE(fpga(2).reg(Ctrl_Reg) & RUN, 0u);
    EXPECT_EQ(fpga(1).reg(Ctrl_Reg) & RUN, 0u);

    ASSERT_EQ(Quorvex_SelExtTrig(2, 0), 0);
    ASSERT_EQ(Quorvex_Run(1, 0), 0);
    EXPECT_EQ(fpga(1).reg(Ctrl_Reg) & INT_TRIG, 0u);
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), fpga(1).reg(Ctrl_Reg));
    EXPECT_EQ(Reg_Shadow(2, Ctrl_Reg), fpga(2).reg(Ctrl_Reg));
}

// Each download is packed for the model of the card it goes to: the card's memory, read through
// that model's wiring, holds the samples.
TEST_P(MixedCards, DownloadsArePackedForEachCardsModel) {
    const auto samples = ramp(2048);
    for (std::int32_t card : {1, 2, 1}) {
        SCOPED_TRACE(card);
        sim.device(static_cast<std::size_t>(card - 1)).clear_log();
        ASSERT_EQ(Quorvex_CreateSingleSegment(card, 1, 2048, 1, 0, 0, samples.data(), 0), 0);
        const std::size_t per_word = card == 1 ? 4 : 8;
        const auto held = fpga(card).memory().samples(1, 14, samples.size() / per_word);
        EXPECT_EQ(held, samples);
        std::size_t streams = 0;
        for (const Transfer& t : transfers(sim.device(static_cast<std::size_t>(card - 1)))) {
            streams += t.destination == QDR_Port;
        }
        EXPECT_EQ(streams, card == 1 ? 3u : 6u);
    }
}

INSTANTIATE_TEST_SUITE_P(OpenOrder, MixedCards, testing::Bool(),
                         [](const auto& info) { return info.param ? "Card2First" : "Card1First"; });

}  // namespace
}  // namespace qvx::test
