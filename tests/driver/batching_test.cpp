// One USB transfer per logical action: the bytes on the wire are the same whether the register
// writes of an action go out together or one by one (QUORVEX_UNBATCHED=1); only the transfer
// boundaries differ. A failed or short transfer is reported and leaves the shadows as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/accessors.h"
#include "driver/registers.h"
#include "sim_cards.h"
#include "wire_transfers.h"

namespace qvx::test {
namespace {

constexpr const char* kCard = "Quorvex_E_SN00218_M2";

const std::vector<std::uint16_t>& samples(std::size_t n) {
    static std::vector<std::uint16_t> data = [] {
        std::vector<std::uint16_t> s(300'000);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(i * 37 % 4096);
        return s;
    }();
    EXPECT_LE(n, data.size());
    return data;
}

struct Action {
    const char* name;
    std::function<void()> call;
    std::size_t batched;    // FT_Write calls with batching
    std::size_t unbatched;  // FT_Write calls write by write
};

const TSegment kSegments[] = {
    {0, 64, 2, 0},
    {0, 128, 3, 1},
};

std::vector<Action> actions() {
    return {
        {"Initialize", [] { Quorvex_Initialize(1); }, 1, 608},
        {"SetClkRate", [] { Quorvex_SetClkRate(1, 2.5e9); }, 1, 604},
        {"Ext10MHz", [] { Quorvex_Ext10MHz(1, 1); }, 1, 609},
        {"Run", [] { Quorvex_Run(1, 0); }, 1, 17},
        {"Run with trigger", [] { Quorvex_Run(1, 1); }, 1, 22},
        {"Stop", [] { Quorvex_Stop(1); }, 1, 1},
        {"SoftTrigger", [] { Quorvex_SoftTrigger(1); }, 1, 5},
        {"SelExtTrig", [] { Quorvex_SelExtTrig(1, 0); }, 1, 1},
        {"Debug", [] { Quorvex_Debug(1, 1); }, 1, 1},
        {"Set_TRIG_REP_RATE", [] { Qvx_Set_TRIG_REP_RATE(1, 50'000.0f); }, 1, 2},
        {"EN_TRIG_REP", [] { Qvx_EN_TRIG_REP(1, 1); }, 1, 2},
        {"RUN_STATUS", [] { Qvx_RUN_STATUS(1); }, 2, 2},
        {"Place_MRK2", [] { Quorvex_Place_MRK2(1, 40); }, 1, 1},
        {"CreateSingleSegment, small",
         [] { Quorvex_CreateSingleSegment(1, 1, 1024, 0, 2047, 2047, samples(1024).data(), 1); }, 1,
         21},
        // Lane streams above the coalescing limit go out on their own, between the registers.
        {"CreateSingleSegment, large",
         [] { Quorvex_CreateSingleSegment(1, 2, 200'000, 0, 0, 0, samples(200'000).data(), 0); }, 7,
         21},
        {"CreateSegments",
         [] {
             TSegment list[2] = {kSegments[0], kSegments[1]};
             for (auto& s : list) s.Samples = reinterpret_cast<std::uintptr_t>(samples(128).data());
             Quorvex_CreateSegments(1, 1, 2, 0, 0, list, 1);
         },
         1, 22},
        {"WriteSegCode",
         [] {
             const std::uint64_t codes[] = {1, 2, 3};
             Quorvex_WriteSegCode(1, codes, 2);
         },
         1, 2},
        {"Write_QDR", [] { Quorvex_Write_QDR(1, samples(100).data(), 100, 1, 2); }, 1, 5},
    };
}

struct Wire {
    std::vector<std::uint8_t> bytes;  // every byte written, in order
    std::size_t writes = 0;
    RegShadows shadows{};
    std::uint32_t ctrl_on_card = 0;
    double clock = 0;
};

// Runs an action on a fresh, opened and initialised card and records what it sent.
Wire run(const Action& action, bool batched) {
    SimCards sim(kCard);
    sim.open(1, 0);
    EXPECT_EQ(Quorvex_Initialize(1), 0);
    EXPECT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, kCtrlRegDefault | RUN), 0);
    sim.device(0).clear_log();
    {
        std::optional<Unbatched> unbatched;
        if (!batched) unbatched.emplace();
        action.call();
    }
    Wire wire;
    for (const auto& w : sim.device(0).writes()) {
        wire.bytes.insert(wire.bytes.end(), w.begin(), w.end());
        ++wire.writes;
    }
    wire.shadows = card_state(1).reg_shadow;
    wire.ctrl_on_card = sim.card(0).reg(Ctrl_Reg);
    wire.clock = sim.card(0).synth().sample_clock_hz();
    return wire;
}

TEST(Batching, SameBytesAsWriteByWriteAndOneTransferPerAction) {
    for (const Action& action : actions()) {
        SCOPED_TRACE(action.name);
        const Wire batched = run(action, true);
        const Wire single = run(action, false);
        EXPECT_EQ(batched.bytes, single.bytes);
        EXPECT_FALSE(batched.bytes.empty());
        EXPECT_EQ(batched.writes, action.batched);
        EXPECT_EQ(single.writes, action.unbatched);
        EXPECT_EQ(batched.shadows, single.shadows);
        EXPECT_EQ(batched.ctrl_on_card, single.ctrl_on_card);
        EXPECT_EQ(batched.clock, single.clock);
    }
}

// A read sends what is pending first: the status request reaches the card before the read.
TEST(Batching, ReadSendsThePendingRequestFirst) {
    SimCards sim(kCard);
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    ASSERT_EQ(Quorvex_Run(1, 0), 0);
    sim.device(0).clear_log();
    EXPECT_EQ(Qvx_RUN_STATUS(1), 0x77);
    const auto& log = sim.device(0).log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front().kind, sim::WireEvent::Kind::Write);
    EXPECT_EQ(log.back().kind, sim::WireEvent::Kind::Write);
    EXPECT_EQ(log[log.size() - 2].kind, sim::WireEvent::Kind::Read);
}

struct FailureCase {
    const char* name;
    std::function<std::int32_t()> call;  // the action's status (0 for success)
};

// The one transfer of an action fails, or writes only part of its bytes: the action reports it
// and every register and synthesiser shadow is as before the action.
TEST(Batching, FailedOrShortTransferIsReportedAndLeavesTheShadows) {
    const FailureCase cases[] = {
        {"Initialize", [] { return Quorvex_Initialize(1); }},
        {"SetClkRate", [] { return Quorvex_SetClkRate(1, 1.25e9) == 0.0 ? -1 : 0; }},
        {"Ext10MHz", [] { return Quorvex_Ext10MHz(1, 1); }},
        {"Run", [] { return Quorvex_Run(1, 1); }},
        {"Stop", [] { return Quorvex_Stop(1); }},
        {"SoftTrigger", [] { return Quorvex_SoftTrigger(1); }},
        {"SelExtTrig", [] { return Quorvex_SelExtTrig(1, 0); }},
        {"Debug", [] { return Quorvex_Debug(1, 1); }},
        {"EN_TRIG_REP", [] { return Qvx_EN_TRIG_REP(1, 1); }},
        {"Set_TRIG_REP_RATE",
         [] {
             Qvx_Set_TRIG_REP_RATE(1, 70'000.0f);
             return -1;  // the result is the rate; the shadows tell
         }},
    };
    for (d2xx::FT_STATUS fault : {d2xx::FT_IO_ERROR, d2xx::FT_OK}) {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fault == d2xx::FT_OK ? ", short" : ", failed"));
            SimCards sim(kCard);
            sim.open(1, 0);
            ASSERT_EQ(Quorvex_Initialize(1), 0);
            ASSERT_EQ(Quorvex_SetClkRate(1, 2.0e9), 2.0e9);
            const RegShadows regs = card_state(1).reg_shadow;
            const SynthShadows synth = card_state(1).synth_shadow;
            if (fault == d2xx::FT_OK) {
                sim.device(0).shorten_write(3);  // the bridge takes only part of the transfer
            } else {
                sim.device(0).fail_next(sim::Op::Write, fault);
            }
            const std::int32_t status = c.call();
            EXPECT_NE(status, 0);
            if (status > 0) {
                EXPECT_EQ(status, static_cast<std::int32_t>(d2xx::FT_IO_ERROR));
            }
            EXPECT_EQ(card_state(1).reg_shadow, regs);
            EXPECT_EQ(card_state(1).synth_shadow, synth);
            // After a transfer the card did not take, the next action starts from the shadows
            // and works. (After a short one the card may hold part of a register write.)
            if (fault != d2xx::FT_OK) {
                EXPECT_EQ(Quorvex_SetClkRate(1, 1.5e9), 1.5e9);
                EXPECT_DOUBLE_EQ(sim.card(0).synth().sample_clock_hz(), 1.5e9);
            }
        }
    }
}

}  // namespace
}  // namespace qvx::test
