// Card initialisation through the simulator: reset, register defaults in order, the synthesiser
// words for the chosen reference, and how failures stop or are reported.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "driver/accessors.h"
#include "driver/clock_synth.h"
#include "driver/usb_transport.h"
#include "sim_cards.h"
#include "wire_transfers.h"

namespace qvx::test {
namespace {

constexpr const char* kTwoChannel = "Quorvex_E_SN00218_M2";

struct ReferenceCase {
    bool external;
    std::uint32_t ctrl_default;
    std::array<std::uint32_t, 6> words;
};

// The six words as the synthesiser must receive them, R5 first.
const ReferenceCase kReferences[] = {
    {false, 0x0C000100, {0x00400005, 0x619161DC, 0xE9000013, 0x00015E42, 0x80000141, 0x00C80000}},
    {true, 0x0C000500, {0x00400005, 0x619161DC, 0xE9000013, 0x00004E42, 0x80000001, 0x00C80000}},
};

TEST(Initialize, ResetsWritesDefaultsInOrderAndLoadsTheSynthesiser) {
    for (const auto& ref : kReferences) {
        SCOPED_TRACE(ref.external ? "external reference" : "internal reference");
        SimCards sim(kTwoChannel);
        sim.open(1, 0);
        card_state(1).ext_ref_selected = ref.external;
        card_state(1).reg_shadow[Error_Reg] = 0x5A5A;  // must stay as it is
        card_state(1).reg_shadow[Trig_Rate_Reg] = 0x77;
        card_state(1).synth_shadow[6] = 0x66;

        EXPECT_EQ(Quorvex_Initialize(1), 0);

        // The reset pulse comes first, then the waits of the reset, then the writes.
        auto& device = sim.device(0);
        EXPECT_EQ(device.reset_pulses(), 1);
        EXPECT_EQ(sim.sleeps, (std::vector<unsigned>{50, 100}));
        ASSERT_FALSE(device.log().empty());
        EXPECT_EQ(device.log().front().kind, sim::WireEvent::Kind::BitMode);

        // Registers 0..7 in order; nothing for Error_Reg; then 100 Ctrl_Reg writes per word,
        // all in one transfer after the reset.
        EXPECT_EQ(write_count(device), 1u);
        const auto writes = transfers(device);
        ASSERT_EQ(writes.size(), 8u + 600u);
        const std::vector<Transfer> defaults = {
            reg_write(0, 0), reg_write(1, 0), reg_write(2, 0), reg_write(3, ref.ctrl_default),
            reg_write(4, 0), reg_write(5, 0), reg_write(6, 0), reg_write(7, 3)};
        for (std::size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(writes[i], defaults[i]) << i;
        for (std::size_t i = 8; i < writes.size(); ++i) EXPECT_EQ(writes[i].destination, Ctrl_Reg);

        // The card holds the defaults and its synthesiser the six words.
        auto& card = sim.card(0);
        const auto& synth = card.synth();
        EXPECT_EQ(synth.latched_words(),
                  std::vector<std::uint32_t>(ref.words.begin(), ref.words.end()));
        EXPECT_EQ(synth.malformed_words(), 0u);
        EXPECT_EQ(card.reg(Mrk2_Reg), 3u);
        EXPECT_EQ(card.reg(Ctrl_Reg), ref.ctrl_default);  // SYN_LE high again after the last word
        EXPECT_EQ(synth.external_reference(), ref.external);
        EXPECT_TRUE(synth.locked());
        EXPECT_DOUBLE_EQ(synth.sample_clock_hz(), 2e9);

        // Shadows: registers 0..7 as written, Error_Reg and Trig_Rate_Reg untouched.
        for (unsigned reg : {0u, 1u, 2u, 4u, 5u, 6u}) EXPECT_EQ(Reg_Shadow(1, reg), 0u) << reg;
        EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), ref.ctrl_default);
        EXPECT_EQ(Reg_Shadow(1, Mrk2_Reg), 3u);
        EXPECT_EQ(Reg_Shadow(1, Error_Reg), 0x5A5Au);
        EXPECT_EQ(Reg_Shadow(1, Trig_Rate_Reg), 0x77u);
        for (unsigned i = 0; i < 6; ++i) {
            EXPECT_EQ(card_state(1).synth_shadow[ref.words[i] & 7], ref.words[i]);
        }
        EXPECT_EQ(card_state(1).synth_shadow[6], 0x66u);
    }
}

// A card that is not open: the reset's 200 is returned and nothing reaches any device, but the
// card name and that card's synthesiser shadows are already reset; the open card's are its own.
TEST(Initialize, ResetFailureStopsBeforeAnyWrite) {
    SimCards sim(std::string(kTwoChannel) + ",Quorvex_C_SN00119_M2");
    sim.open(1, 0);
    SetCardName("Other");
    card_state(1).synth_shadow = {1, 2, 3, 4, 5, 6, 7, 8};
    card_state(2).synth_shadow = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint32_t ctrl_before = Reg_Shadow(1, Ctrl_Reg);

    EXPECT_EQ(Quorvex_Initialize(2), QVX_CARD_NOT_OPEN);
    EXPECT_TRUE(sim.device(0).log().empty());
    EXPECT_TRUE(sim.device(1).log().empty());
    EXPECT_EQ(fixed_text(state().card_name.data(), state().card_name.size()), "Quorvex");
    EXPECT_EQ(card_state(2).synth_shadow, (std::array<std::uint32_t, 8>{0, 0, 0, 0, 0, 0, 7, 8}));
    EXPECT_EQ(card_state(1).synth_shadow, (std::array<std::uint32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), ctrl_before);
}

TEST(Initialize, FailedResetOnAnOpenCardReturnsTheBridgeStatus) {
    SimCards sim(kTwoChannel);
    sim.open(1, 0);
    sim.device(0).fail_next(sim::Op::SetBitMode, d2xx::FT_IO_ERROR, 4);
    EXPECT_EQ(Quorvex_Initialize(1), static_cast<std::int32_t>(d2xx::FT_IO_ERROR));
    EXPECT_TRUE(sim.device(0).writes().empty());
}

// The writes after the reset are one transfer: when it fails its status is the result and the
// shadows are as before the call.
TEST(Initialize, FailedTransferIsReportedAndLeavesTheShadows) {
    SimCards sim(kTwoChannel);
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, 0x00420000), 0);
    card_state(1).synth_shadow = {1, 2, 3, 4, 5, 6, 7, 8};
    const RegShadows regs_before = card_state(1).reg_shadow;
    sim.device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Initialize(1), static_cast<std::int32_t>(d2xx::FT_IO_ERROR));
    EXPECT_EQ(sim.card(0).synth().latched_words().size(), 0u);
    EXPECT_EQ(card_state(1).reg_shadow, regs_before);
    EXPECT_EQ(card_state(1).synth_shadow, (SynthShadows{1, 2, 3, 4, 5, 6, 7, 8}));
}

// One transfer per register write (for hardware debugging): a failed write does not stop
// initialisation, but its status is the result.
TEST(Initialize, UnbatchedReportsTheFirstFailedWriteAndCarriesOn) {
    SimCards sim(kTwoChannel);
    Unbatched unbatched;
    sim.open(1, 0);
    sim.device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Initialize(1), static_cast<std::int32_t>(d2xx::FT_IO_ERROR));
    EXPECT_EQ(sim.device(0).writes().size(), 7u + 600u);
    EXPECT_EQ(sim.card(0).synth().latched_words().size(), 6u);
    EXPECT_TRUE(sim.card(0).synth().locked());
}

}  // namespace
}  // namespace qvx::test
