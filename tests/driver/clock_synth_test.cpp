// The synthesiser's serial line, rate changes, reference selection and the window adjustment,
// end to end through the simulated card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "driver/accessors.h"
#include "driver/clock_search.h"
#include "driver/clock_synth.h"
#include "sim_cards.h"
#include "wire_transfers.h"

namespace qvx::test {
namespace {

// Values of the Ctrl_Reg writes in the device's byte stream.
std::vector<std::uint32_t> ctrl_values(const sim::Device& device) {
    return register_values(transfers(device), Ctrl_Reg);
}

// An opened and initialised card whose log starts empty.
void open_and_initialize(SimCards& sim, std::int32_t card, std::size_t device) {
    sim.open(card, device);
    ASSERT_EQ(Quorvex_Initialize(card), 0);
    sim.device(device).clear_log();
    sim.card(device).synth().clear_history();
}

// Each word: LE up, CLK down, LE down; per bit, MSB first: DATA, CLK up, CLK down; LE up. No other
// bit of Ctrl_Reg moves.
TEST(SynthSerialLine, OneWordIsOneHundredCtrlWritesMostSignificantBitFirst) {
    const std::uint32_t words[] = {0x80004179, 0xFFFFFFFD, 0x00000002, 0x12345675};
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    const std::uint32_t others = 0x0E4A5400;  // unrelated bits that must be carried along
    ASSERT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, others | SYN_DATA), 0);
    for (std::uint32_t word : words) {
        SCOPED_TRACE(word);
        sim.device(0).clear_log();
        sim.card(0).synth().clear_history();
        EXPECT_EQ(Synth_Write_Word(1, word), 0);
        EXPECT_EQ(card_state(1).synth_shadow[word & 7], word);

        const auto values = ctrl_values(sim.device(0));
        ASSERT_EQ(values.size(), 100u);
        EXPECT_EQ(sim.device(0).writes().size(), 100u);
        const std::uint32_t lines = SYN_LE | SYN_CLK | SYN_DATA;
        for (std::uint32_t v : values) EXPECT_EQ(v & ~lines, others);
        EXPECT_EQ(values[0] & (SYN_LE | SYN_CLK), SYN_LE);
        EXPECT_EQ(values[1] & (SYN_LE | SYN_CLK), SYN_LE);
        EXPECT_EQ(values[2] & (SYN_LE | SYN_CLK), 0u);
        for (int i = 0; i < 32; ++i) {
            const std::uint32_t data = ((word >> (31 - i)) & 1u) ? SYN_DATA : 0u;
            EXPECT_EQ(values[3 + 3 * i] & lines, data) << "bit " << 31 - i;
            EXPECT_EQ(values[4 + 3 * i] & lines, data | SYN_CLK) << "bit " << 31 - i;
            EXPECT_EQ(values[5 + 3 * i] & lines, data) << "bit " << 31 - i;
        }
        EXPECT_EQ(values[99] & lines, SYN_LE | ((word & 1u) ? SYN_DATA : 0u));
        EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), values[99]);

        EXPECT_EQ(sim.card(0).synth().latched_words(), std::vector<std::uint32_t>{word});
        EXPECT_EQ(sim.card(0).synth().malformed_words(), 0u);
        if ((word & 7) < 6) {
            EXPECT_EQ(sim.card(0).synth().reg(word & 7), word);
        }
    }
}

TEST(SynthSerialLine, ReportsTheFirstFailedWrite) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    sim.device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Synth_Write_Word(1, 0x00400005), static_cast<std::int32_t>(d2xx::FT_IO_ERROR));
    EXPECT_EQ(sim.device(0).writes().size(), 99u);
    EXPECT_EQ(Synth_Write_Word(2, 0x00400005), QVX_CARD_NOT_OPEN);
}

// The simulated synthesiser locks only with a 10 MHz phase detector and the VCO in its range.
TEST(SimulatedSynthesiser, LocksOnlyWithinItsRanges) {
    struct Case {
        std::uint32_t word;  // sent after initialisation (internal reference)
        bool locked;
        double clock;
    };
    const Case cases[] = {
        {0x00960000, true, 1.5e9},        // INT 300: VCO 3.0 GHz
        {0x00958000, false, 2.99e9 / 2},  // INT 299
        {0x012C8000, true, 3.005e9},      // INT 601: VCO 6.01 GHz
        {0x012D0000, false, 3.01e9},      // INT 602
        {0x00001E42, false, 0.0},         // R = 0: no phase-detector clock
        {0x00009E42, false, 5e9},         // R = 2: 25 MHz phase detector
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        SimCards sim("Quorvex_E_SN00218_M2");
        open_and_initialize(sim, 1, 0);
        ASSERT_EQ(Synth_Write_Word(1, c.word), 0);
        EXPECT_EQ(sim.card(0).synth().locked(), c.locked);
        EXPECT_DOUBLE_EQ(sim.card(0).synth().sample_clock_hz(), c.clock);
    }
}

TEST(SetClkRate, AfterInitialisationTwoPointFiveGigahertzSendsTheDocumentedWords) {
    SimCards sim("Quorvex_E_SN00218_M2");
    open_and_initialize(sim, 1, 0);
    EXPECT_EQ(Quorvex_SetClkRate(1, 2.5e9), 2.5e9);
    const std::vector<std::uint32_t> expected = {0x619161DC, 0x00FA0000, 0x00FA0000,
                                                 0x80004179, 0x00FA0000, 0x80004179};
    EXPECT_EQ(sim.card(0).synth().latched_words(), expected);
    EXPECT_EQ(ctrl_values(sim.device(0)).size(), 600u + 4u);  // the words, then the windows
}

struct ClockCase {
    double rate;
    int div;  // expected output divider exponent
};

// Rates across the range, including both ends, octave edges and the VCO just above 6.0 GHz.
const ClockCase kClockCases[] = {
    {25e6, 7},    {46.95e6, 7},         {46.96e6, 6}, {50e6, 6},     {123'456'789, 5},
    {187.5e6, 5}, {375e6, 4},           {751e6, 3},   {1e9, 2},      {1.5e9, 2},
    {2e9, 1},     {2.5e9, 1},           {3e9, 1},     {3.0001e9, 1}, {3.006e9, 0},
    {4e9, 0},     {4'321'987'654.3, 0}, {6e9, 0},
};

// For either reference, the clock the simulated card produces is the rate the call returns, the
// synthesiser locks, and the rate is the smallest step not below the request.
TEST(SetClkRate, CardRunsAtTheReturnedRateOnBothReferences) {
    for (bool external : {false, true}) {
        SCOPED_TRACE(external ? "external reference" : "internal reference");
        SimCards sim("Quorvex_E_SN00218_M2");
        sim.open(1, 0);
        ASSERT_EQ(Quorvex_Ext10MHz(1, external ? 1 : 0), 0);
        for (const auto& c : kClockCases) {
            SCOPED_TRACE(c.rate);
            const double got = Quorvex_SetClkRate(1, c.rate);
            const auto& synth = sim.card(0).synth();
            EXPECT_EQ(synth.external_reference(), external);
            EXPECT_DOUBLE_EQ(synth.sample_clock_hz(), got);
            EXPECT_TRUE(synth.locked()) << "VCO " << synth.vco_hz();
            EXPECT_EQ(synth.div(), static_cast<unsigned>(c.div));
            EXPECT_EQ(synth.mod(), kSynthMod);
            const double step = kPhaseDetectorHz / kSynthMod / std::ldexp(1.0, c.div);
            EXPECT_GE(got, c.rate);
            EXPECT_LT(got - c.rate, step);
        }
    }
}

// Refused rates and cards that cannot take the words: 0.0, and nothing on any wire.
TEST(SetClkRate, RefusedRequestsWriteNothingAndReturnZero) {
    SimCards sim("Quorvex_E_SN00218_M2,Quorvex_C_SN00119_M2");
    open_and_initialize(sim, 1, 0);
    const auto shadow_before = card_state(1).synth_shadow;
    const std::uint32_t ctrl_before = Reg_Shadow(1, Ctrl_Reg);
    struct Case {
        std::int32_t card;
        double rate;
    };
    const Case cases[] = {
        {1, 24'999'999},
        {1, 6'000'000'001},
        {1, std::nextafter(25e6, 0.0)},
        {1, std::nextafter(6e9, 7e9)},
        {1, -2.5e9},
        {1, std::numeric_limits<double>::quiet_NaN()},
        {1, std::numeric_limits<double>::infinity()},
        {2, 2.5e9},  // not open
        {0, 2.5e9},  // no such card number
        {11, 2.5e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "card " << c.card << " rate " << c.rate);
        EXPECT_EQ(Quorvex_SetClkRate(c.card, c.rate), 0.0);
    }
    EXPECT_TRUE(sim.device(0).log().empty());
    EXPECT_TRUE(sim.device(1).log().empty());
    EXPECT_EQ(card_state(1).synth_shadow, shadow_before);
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), ctrl_before);
    EXPECT_DOUBLE_EQ(sim.card(0).synth().sample_clock_hz(), 2e9);
}

TEST(SetClkRate, WordsTheCardDidNotTakeGiveZero) {
    SimCards sim("Quorvex_E_SN00218_M2");
    open_and_initialize(sim, 1, 0);
    sim.device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_SetClkRate(1, 1e9), 0.0);
}

// When the card's details cannot be read the clock is still set and the windows are left alone.
TEST(SetClkRate, UnreadableDetailsLeaveTheWindowsAlone) {
    SimCards sim("Quorvex_C_SN00119_M2");
    open_and_initialize(sim, 1, 0);
    sim::Simulator::instance().fail_next_enumeration(d2xx::FT_IO_ERROR);
    const double got = Quorvex_SetClkRate(1, 2.2e9);
    EXPECT_EQ(got, 2.2e9);
    EXPECT_EQ(ctrl_values(sim.device(0)).size(), 600u);
    EXPECT_EQ(sim.card(0).synth().ch1_window(), 0u);
    EXPECT_EQ(sim.card(0).synth().ch2_window(), 0u);
    EXPECT_FALSE(Cal_Missing(1));
}

struct WindowCase {
    double rate;
    unsigned ch1, ch2;
};

// A board's calibration sets the card's window bits for each requested rate, clearing bits too.
TEST(SetClkRate, WindowAdjustmentFollowsTheBoardsCalibration) {
    struct Board {
        const char* description;
        std::vector<WindowCase> steps;
    };
    const Board boards[] = {
        // Sheet Q7: 01 30 23 12 01 30 33 22 11 00 33 22 (2.8 .. 1.7 GHz).
        {"Quorvex_C_SN00119_M2",
         {{2.2e9, 3, 3},
          {2.55e9, 1, 2},
          {3e9, 0, 1},
          {1.25e9, 1, 1},  // derived 1.2 GHz entry = the 2.0 GHz entry
          {1.3e9, 2, 2},
          {50e6, 0, 0},  // below 100 MHz: both windows cleared
          {1.9e9, 0, 0}}},
        // Sheet T4: 4.3 GHz 33 .. 100 MHz 22, 25 MHz 11.
        {"Quorvex_Z_ThrxB_SN0316_M16",
         {{4.3e9, 3, 3}, {50e6, 1, 1}, {6e9, 3, 3}, {2.25e9, 1, 1}, {2.35e9, 2, 2}}},
    };
    for (const auto& board : boards) {
        SCOPED_TRACE(board.description);
        SimCards sim(board.description);
        open_and_initialize(sim, 1, 0);
        for (const auto& step : board.steps) {
            SCOPED_TRACE(step.rate);
            sim.device(0).clear_log();
            ASSERT_NE(Quorvex_SetClkRate(1, step.rate), 0.0);
            EXPECT_EQ(sim.card(0).synth().ch1_window(), step.ch1);
            EXPECT_EQ(sim.card(0).synth().ch2_window(), step.ch2);
            // Four single-bit writes after the synthesiser words: bit 12, 13, 14, 15.
            const auto values = ctrl_values(sim.device(0));
            ASSERT_EQ(values.size(), 604u);
            EXPECT_EQ(values[600] & ~CH1_WIN_ADJ_LO, values[599] & ~CH1_WIN_ADJ_LO);
            EXPECT_EQ(values[601] & ~CH1_WIN_ADJ_HI, values[600] & ~CH1_WIN_ADJ_HI);
            EXPECT_EQ(values[602] & ~CH2_WIN_ADJ_LO, values[601] & ~CH2_WIN_ADJ_LO);
            EXPECT_EQ(values[603] & ~CH2_WIN_ADJ_HI, values[602] & ~CH2_WIN_ADJ_HI);
        }
        EXPECT_FALSE(Cal_Missing(1));
    }
}

// Each card is calibrated from its own model's list, whichever card was opened last; a board
// found in no list runs with the default table and its Cal_Missing stays set until it is opened
// again.
TEST(SetClkRate, CalibrationListIsTheCardsOwnAndMissingIsKept) {
    SimCards sim("Quorvex_C_SN00119_M2,Quorvex_Z_ThrxB_SN0999_M16");
    open_and_initialize(sim, 1, 0);
    ASSERT_NE(Quorvex_SetClkRate(1, 2.8e9), 0.0);
    EXPECT_EQ(sim.card(0).synth().ch1_window(), 0u);  // Q7 at 2.8 GHz: 01
    EXPECT_EQ(sim.card(0).synth().ch2_window(), 1u);
    EXPECT_FALSE(Cal_Missing(1));

    open_and_initialize(sim, 2, 1);  // an uncalibrated one-channel card, opened last
    EXPECT_TRUE(Is_Thrx_Card(2));
    EXPECT_FALSE(Is_Thrx_Card(1));
    ASSERT_NE(Quorvex_SetClkRate(2, 2.8e9), 0.0);
    EXPECT_EQ(sim.card(1).synth().ch1_window(), 1u);  // T1 at 2.8 GHz: 11
    EXPECT_EQ(sim.card(1).synth().ch2_window(), 1u);
    EXPECT_TRUE(Cal_Missing(2));

    // Card 1 still uses its own two-channel table, and its flag is its own.
    ASSERT_NE(Quorvex_SetClkRate(1, 2.8e9), 0.0);
    EXPECT_EQ(sim.card(0).synth().ch1_window(), 0u);
    EXPECT_EQ(sim.card(0).synth().ch2_window(), 1u);
    EXPECT_FALSE(Cal_Missing(1));

    ASSERT_NE(Quorvex_SetClkRate(2, 2.8e9), 0.0);
    EXPECT_TRUE(Cal_Missing(2));
    ASSERT_EQ(Quorvex_Close(2), 0);
    EXPECT_TRUE(Cal_Missing(2));
    ASSERT_EQ(Quorvex_Open(2), 0);
    EXPECT_FALSE(Cal_Missing(2));  // opened again: as at load
}

TEST(SetClkRate, UncalibratedBoardUsesTheDefaultTable) {
    SimCards sim("Quorvex_E_SN00999_M2");
    open_and_initialize(sim, 1, 0);
    ASSERT_NE(Quorvex_SetClkRate(1, 2.7e9), 0.0);
    EXPECT_EQ(sim.card(0).synth().ch1_window(), 1u);  // Q1 at 2.7 GHz: 11
    EXPECT_EQ(sim.card(0).synth().ch2_window(), 1u);
    EXPECT_TRUE(Cal_Missing(1));
}

TEST(Ext10MHz, SelectsTheReferenceAndReinitialisesTheCard) {
    SimCards sim("Quorvex_E_SN00218_M2");
    open_and_initialize(sim, 1, 0);
    ASSERT_NE(Quorvex_SetClkRate(1, 1e9), 0.0);
    int pulses = sim.device(0).reset_pulses();
    for (int on : {1, 0, 5}) {
        SCOPED_TRACE(on);
        sim.device(0).clear_log();
        EXPECT_EQ(Quorvex_Ext10MHz(1, on), 0);
        const auto& synth = sim.card(0).synth();
        EXPECT_EQ(card_state(1).ext_ref_selected, on != 0);
        EXPECT_EQ(sim.device(0).reset_pulses(), ++pulses);
        EXPECT_EQ(synth.external_reference(), on != 0);
        EXPECT_EQ(synth.reg(2), on != 0 ? 0x00004E42u : 0x00015E42u);
        EXPECT_TRUE(synth.locked());
        EXPECT_DOUBLE_EQ(synth.sample_clock_hz(), 2e9);
        // Initialisation's 608 writes, then the one EXT_REF write, in one transfer.
        EXPECT_EQ(write_count(sim.device(0)), 1u);
        const auto writes = transfers(sim.device(0));
        ASSERT_EQ(writes.size(), 609u);
        EXPECT_EQ(writes.back(), reg_write(Ctrl_Reg, Reg_Shadow(1, Ctrl_Reg)));
    }
}

TEST(Ext10MHz, BadCardNumbersAreRefusedAndChangeNothing) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    for (std::int32_t card : {0, -1, 11}) {
        EXPECT_EQ(Quorvex_Ext10MHz(card, 1), QVX_BAD_CARD_NUMBER) << card;
    }
    EXPECT_FALSE(card_state(1).ext_ref_selected);
    EXPECT_TRUE(sim.device(0).log().empty());
    // A card that is not open: its reference choice is kept, the reset's status returned; the
    // open card's choice is its own.
    EXPECT_EQ(Quorvex_Ext10MHz(2, 1), QVX_CARD_NOT_OPEN);
    EXPECT_TRUE(card_state(2).ext_ref_selected);
    EXPECT_FALSE(card_state(1).ext_ref_selected);
}

// After the external reference was chosen, a plain initialisation (board reset, power-up) keeps
// Ctrl_Reg's reference bit consistent with the synthesiser words: the card stays locked.
TEST(Ext10MHz, PlainInitialisationKeepsTheExternalReferenceSelected) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Ext10MHz(1, 1), 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    const auto& synth = sim.card(0).synth();
    EXPECT_EQ(synth.reg(2), 0x00004E42u);
    EXPECT_NE(sim.card(0).reg(Ctrl_Reg) & EXT_REF, 0u);
    EXPECT_TRUE(synth.locked());
    EXPECT_DOUBLE_EQ(synth.sample_clock_hz(), 2e9);
    EXPECT_EQ(Quorvex_SetClkRate(1, 1.5e9), 1.5e9);
    EXPECT_DOUBLE_EQ(synth.sample_clock_hz(), 1.5e9);
    EXPECT_TRUE(synth.locked());

    // The mismatch that this prevents: R = 1 on the 50 MHz oscillator does not lock.
    ASSERT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, Reg_Shadow(1, Ctrl_Reg) & ~EXT_REF), 0);
    EXPECT_FALSE(synth.locked());
    EXPECT_DOUBLE_EQ(synth.phase_detector_hz(), 50e6);
}

}  // namespace
}  // namespace qvx::test
