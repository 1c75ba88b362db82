// Run control and triggering through the simulated card: the Ctrl_Reg writes in order, the card's
// run and trigger state, the repetition timer and the status byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "driver/registers.h"
#include "sim/sequencer.h"
#include "sim_cards.h"
#include "wire_transfers.h"

namespace qvx::test {
namespace {

// Each test starts with card 1 open, Ctrl_Reg at its default and an empty log, so wire() shows
// only the transfers that the test itself causes.
class RunControl : public testing::Test {
  protected:
    void SetUp() override {
        sim.open(1, 0);
        set_ctrl(kCtrlRegDefault);
    }
    // Goes through the driver, so its shadow and the card's register both hold the value; the log
    // is cleared so this write never counts in an expected list.
    void set_ctrl(std::uint32_t value) {
        ASSERT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, value), 0);
        device().clear_log();
    }
    sim::Device& device() { return sim.device(0); }
    sim::CardFpga& fpga() { return *device().card(); }
    std::vector<Transfer> wire() { return transfers(device()); }
    static std::vector<Transfer> ctrl_writes(const std::vector<std::uint32_t>& values) {
        std::vector<Transfer> list;
        for (std::uint32_t v : values) list.push_back(reg_write(Ctrl_Reg, v));
        return list;
    }

    SimCards sim{"Quorvex_E_SN00218_M2"};
};

// The soft trigger's five writes from control word v.
std::vector<std::uint32_t> soft_trigger_values(std::uint32_t v) {
    // INT_TRIG is set before the low-high-low pulse on SOFT_TRIG, and the last write puts v back.
    // If v already has INT_TRIG, the first and last writes are the same word.
    return {v | INT_TRIG, (v | INT_TRIG) & ~SOFT_TRIG, v | INT_TRIG | SOFT_TRIG,
            (v | INT_TRIG) & ~SOFT_TRIG, v};
}

TEST_F(RunControl, StartIsSeventeenWritesAndTwentyTwoWithTheTrigger) {
    for (bool internal : {false, true}) {
        // The 2 checks that any non-zero value, not just 1, asks for the trigger.
        for (std::uint8_t auto_trigger : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message()
                         << "internal " << internal << " auto " << +auto_trigger);
            const std::uint32_t v = kCtrlRegDefault | TRIG_MODE | (internal ? INT_TRIG : 0u);
            set_ctrl(v);
            // The card lives through all six combinations and its counters keep growing, so the
            // checks below compare against these starting values.
            const std::uint64_t triggers = fpga().sequencer().soft_triggers();
            const std::uint64_t starts = fpga().sequencer().starts();
            ASSERT_EQ(Quorvex_Run(1, auto_trigger), 0);

            // Four strobes with RUN_HOLD set make nine writes, three more after its release and
            // the final RUN make eight: 17 in all.
            const std::uint32_t h = v | RUN_HOLD, s = RUN_STROBE;
            std::vector<std::uint32_t> expected = {h, h | s, h, h | s, h, h | s, h, h | s,  h,
                                                   v, v | s, v, v | s, v, v | s, v, v | RUN};
            if (auto_trigger != 0) {
                // The trigger builds on v | RUN, so RUN stays set through its five writes and the
                // final register value is the same with or without it: 17 + 5 = 22.
                for (std::uint32_t value : soft_trigger_values(v | RUN)) expected.push_back(value);
            }
            EXPECT_EQ(wire(), ctrl_writes(expected));
            EXPECT_TRUE(fpga().sequencer().running());
            EXPECT_EQ(fpga().sequencer().starts(), starts + 1);
            EXPECT_EQ(fpga().sequencer().soft_triggers(), triggers + (auto_trigger ? 1 : 0));
            EXPECT_EQ(fpga().reg(Ctrl_Reg), v | RUN);
            EXPECT_EQ(reg_shadow(1, Ctrl_Reg), v | RUN);
        }
    }
}

TEST_F(RunControl, RunOnARunningCardRepeatsTheStartAndStopClearsRunOnly) {
    ASSERT_EQ(Quorvex_Run(1, 0), 0);
    ASSERT_EQ(Quorvex_Run(1, 0), 0);
    // Two full starts of 17 writes: the driver does not skip the sequence because the card is
    // already running.
    EXPECT_EQ(wire().size(), 34u);
    EXPECT_EQ(fpga().sequencer().starts(), 2u);
    EXPECT_TRUE(fpga().sequencer().running());
    device().clear_log();
    ASSERT_EQ(Quorvex_Stop(1), 0);
    EXPECT_EQ(wire(), ctrl_writes({kCtrlRegDefault}));
    EXPECT_FALSE(fpga().sequencer().running());
}

TEST_F(RunControl, TriggerSourceSelection) {
    // Going 0, 1, 0, 2 switches the source in both directions, and 2 shows that any non-zero value
    // selects the external input.
    for (auto [external, int_trig] :
         {std::pair<std::uint8_t, bool>{0, true}, {1, false}, {0, true}, {2, false}}) {
        device().clear_log();
        const std::uint32_t before = reg_shadow(1, Ctrl_Reg);
        ASSERT_EQ(Quorvex_SelExtTrig(1, external), 0);
        // Derived from the shadow before the call, so the other control bits must come through
        // unchanged.
        const std::uint32_t after = int_trig ? before | INT_TRIG : before & ~INT_TRIG;
        EXPECT_EQ(wire(), ctrl_writes({after})) << +external;
    }
}

// A soft trigger reaches the card whatever source is selected, and the control word is as before.
TEST_F(RunControl, SoftTriggerRestoresTheControlWord) {
    // One word with the external input selected on a stopped card, one with the internal source
    // and RUN set.
    for (std::uint32_t v : {kCtrlRegDefault | TRIG_MODE, kCtrlRegDefault | INT_TRIG | RUN}) {
        set_ctrl(v);
        const std::uint64_t triggers = fpga().sequencer().soft_triggers();
        ASSERT_EQ(Quorvex_SoftTrigger(1), 0);
        EXPECT_EQ(wire(), ctrl_writes(soft_trigger_values(v)));
        EXPECT_EQ(reg_shadow(1, Ctrl_Reg), v);
        EXPECT_EQ(fpga().reg(Ctrl_Reg), v);
        EXPECT_EQ(fpga().sequencer().soft_triggers(), triggers + 1);
    }
    // Zero here shows that INT_TRIG was already set at each pulse; the simulated card counts a
    // pulse without it as ignored, as the next step does on purpose.
    EXPECT_EQ(fpga().sequencer().ignored_soft_triggers(), 0u);
    // A bare pulse with the external input selected does not trigger the card.
    set_ctrl(kCtrlRegDefault);
    ASSERT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, kCtrlRegDefault | SOFT_TRIG), 0);
    EXPECT_EQ(fpga().sequencer().ignored_soft_triggers(), 1u);
}

struct RateCase {
    float rate;
    // Timer period in ticks of 60 MHz: 60e6 / 70000 = 857.14 gives 857.
    std::uint32_t count;  // 0: refused
    // The rate really obtained, cut to an integer: 60e6 / 857 = 70011.67 gives 70011. A refused
    // rate gives 0.
    std::int32_t result;
};

TEST_F(RunControl, RepetitionRateTable) {
    // Both limits, 20000 and 200000, are accepted. The values half a hertz outside must be refused
    // before any rounding could bring them into range, and NaN must not slip through the
    // comparisons.
    const RateCase cases[] = {
        {20000.0f, 3000, 20000},
        {200000.0f, 300, 200000},
        {50000.0f, 1200, 50000},
        {70000.0f, 857, 70011},
        {33333.0f, 1800, 33333},
        {199999.0f, 300, 200000},
        {19999.5f, 0, 0},
        {200000.5f, 0, 0},
        {0.0f, 0, 0},
        {-50000.0f, 0, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {std::numeric_limits<float>::infinity(), 0, 0},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate);
        // With repetition on beforehand, a refused rate can be seen to leave it on and an accepted
        // one to turn it off.
        ASSERT_EQ(Qvx_EN_TRIG_REP(1, 1), 0);  // repetition on before
        device().clear_log();
        const std::uint32_t ctrl = reg_shadow(1, Ctrl_Reg);
        const std::uint32_t period = reg_shadow(1, Trig_Rate_Reg);

        EXPECT_EQ(Qvx_Set_TRIG_REP_RATE(1, c.rate), c.result);
        if (c.count == 0) {
            EXPECT_TRUE(device().log().empty());
            EXPECT_EQ(reg_shadow(1, Trig_Rate_Reg), period);
            EXPECT_TRUE(fpga().reg(Ctrl_Reg) & TRIG_REP_EN);
            continue;
        }
        // Repetition is switched off before the period changes, and the call does not switch it on
        // again; that is left to the caller.
        EXPECT_EQ(wire(), (std::vector<Transfer>{reg_write(Ctrl_Reg, ctrl & ~TRIG_REP_EN),
                                                 reg_write(Trig_Rate_Reg, c.count)}));
        EXPECT_EQ(reg_shadow(1, Trig_Rate_Reg), c.count);
        EXPECT_EQ(sim::repetition_rate(fpga()), 0.0);  // left off

        device().clear_log();
        ASSERT_EQ(Qvx_EN_TRIG_REP(1, 7), 0);
        // Enabling first writes the word with TRIG_REP_EN clear, then with it set, even when it
        // was already off.
        EXPECT_EQ(wire(), ctrl_writes({ctrl & ~TRIG_REP_EN, ctrl}));
        EXPECT_DOUBLE_EQ(sim::repetition_rate(fpga()), 60e6 / c.count);
    }
}

TEST_F(RunControl, DisablingRepetitionKeepsTheInternalTrigger) {
    ASSERT_EQ(Qvx_EN_TRIG_REP(1, 1), 0);
    EXPECT_EQ(wire(),
              ctrl_writes({kCtrlRegDefault | INT_TRIG, kCtrlRegDefault | INT_TRIG | TRIG_REP_EN}));
    device().clear_log();
    ASSERT_EQ(Qvx_EN_TRIG_REP(1, 0), 0);
    // Enabling also set INT_TRIG, and disabling clears only TRIG_REP_EN; returning to the external
    // input takes the separate SelExtTrig call below.
    EXPECT_EQ(wire(), ctrl_writes({kCtrlRegDefault | INT_TRIG}));
    ASSERT_EQ(Quorvex_SelExtTrig(1, 1), 0);
    EXPECT_EQ(fpga().reg(Ctrl_Reg), kCtrlRegDefault);
}

TEST_F(RunControl, StatusByteIdleRunningAndNotOpen) {
    EXPECT_EQ(Qvx_RUN_STATUS(1), 0x33);
    const auto& log = device().log();
    ASSERT_EQ(log.size(), 3u);
    // STATUS_RD is added to the current control word for the read, and the third transfer takes it
    // off again.
    EXPECT_EQ(log[0].bytes, reg_bytes(Ctrl_Reg, kCtrlRegDefault | STATUS_RD));
    EXPECT_EQ(log[1].kind, sim::WireEvent::Kind::Read);
    EXPECT_EQ(log[2].bytes, reg_bytes(Ctrl_Reg, kCtrlRegDefault));

    // RUN alone does not start the sequencer; the start sequence does.
    set_ctrl(kCtrlRegDefault | RUN);
    EXPECT_EQ(Qvx_RUN_STATUS(1), 0x33);
    ASSERT_EQ(Quorvex_Run(1, 0), 0);
    EXPECT_EQ(Qvx_RUN_STATUS(1), 0x77);
    ASSERT_EQ(Quorvex_Stop(1), 0);
    EXPECT_EQ(Qvx_RUN_STATUS(1), 0x33);
    // Every status byte sent was also read; one left over would be taken for the answer to the
    // next query.
    EXPECT_TRUE(fpga().to_host().empty());

    device().clear_log();
    // 0 differs from both the idle 0x33 and the running 0x77, so a caller can tell that no status
    // was read.
    EXPECT_EQ(Qvx_RUN_STATUS(2), 0);  // no card 2 open
    EXPECT_TRUE(device().log().empty());
}

TEST_F(RunControl, TransferFailuresAreReported) {
    device().fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Run(1, 1), static_cast<int>(d2xx::FT_IO_ERROR));
    EXPECT_TRUE(wire().empty());  // the start is one transfer, and it failed
    {
        Unbatched unbatched;
        device().fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
        EXPECT_EQ(Quorvex_Run(1, 1), static_cast<int>(d2xx::FT_IO_ERROR));
        // Of the 17 + 5 writes only the first fails; the call goes on but still returns that first
        // error.
        EXPECT_EQ(wire().size(), 21u);  // write by write, the others still went out
    }
    // The unary plus turns each lambda into a plain function pointer, giving the list one element
    // type.
    for (auto call :
         {+[] { return Quorvex_Stop(1); }, +[] { return Quorvex_SoftTrigger(1); },
          +[] { return Quorvex_SelExtTrig(1, 1); }, +[] { return Qvx_EN_TRIG_REP(1, 1); },
          +[] { return Qvx_EN_TRIG_REP(1, 0); }}) {
        // Armed anew for every call, since one setting fails a single write.
        device().fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
        EXPECT_EQ(call(), static_cast<int>(d2xx::FT_IO_ERROR));
    }
    // A card that is not open: every write fails in the transport.
    EXPECT_EQ(Quorvex_Run(2, 1), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Quorvex_Stop(2), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Quorvex_SelExtTrig(2, 0), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Quorvex_SoftTrigger(2), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Qvx_EN_TRIG_REP(2, 1), QVX_CARD_NOT_OPEN);
    // Number 0 is rejected as invalid, with another code than the valid but unopened card 2.
    EXPECT_EQ(Quorvex_Run(0, 0), QVX_BAD_CARD_NUMBER);
}

}  // namespace
}  // namespace qvx::test
