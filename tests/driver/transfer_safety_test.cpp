// Transfers that cannot hang and cannot be half-reported: the timeouts every open sets, and writes
// the bridge takes only in part (its write timeout expired), end to end through the simulated card.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/registers.h"
#include "driver/usb_transport.h"
#include "sim_cards.h"

namespace qvx::test {
namespace {

using Kind = sim::WireEvent::Kind;

constexpr int kIoError = static_cast<int>(d2xx::FT_IO_ERROR);

std::vector<Kind> kinds(const sim::Device& device) {
    std::vector<Kind> out;
    for (const auto& event : device.log()) out.push_back(event.kind);
    return out;
}

std::size_t write_count(const sim::Device& device) {
    std::size_t n = 0;
    for (const auto& event : device.log()) n += event.kind == Kind::Write;
    return n;
}

// No shadow claims a value the card does not hold: registers 0..8 and the synthesiser's R0..R5.
void expect_shadows_match_card(SimCards& sim) {
    for (unsigned r = Cmd_Reg; r <= Trig_Rate_Reg; ++r) {
        EXPECT_EQ(card_state(1).reg_shadow[r], sim.card(0).reg(r)) << "register " << r;
    }
    for (unsigned n = 0; n < 6; ++n) {
        EXPECT_EQ(card_state(1).synth_shadow[n], sim.card(0).synth().reg(n))
            << "synthesiser R" << n;
    }
}

TEST(BridgeTimeouts, OpenSetsReadAndWriteTimeouts) {
    SimCards sim("Other_Device,Quorvex_E_SN00218_M2");
    ASSERT_EQ(Quorvex_GetNumCards(), 1);
    ASSERT_EQ(Quorvex_Open(1), 0);
    const auto& log = sim.device(1).log();
    ASSERT_EQ(kinds(sim.device(1)), (std::vector<Kind>{Kind::Open, Kind::Timeouts}));
    EXPECT_EQ(log[1].read_timeout_ms, kReadTimeoutMs);
    EXPECT_EQ(log[1].write_timeout_ms, kWriteTimeoutMs);
    EXPECT_EQ(sim.device(1).read_timeout_ms(), kReadTimeoutMs);
    EXPECT_EQ(sim.device(1).write_timeout_ms(), kWriteTimeoutMs);
    // The largest single write passes even at a twentieth of the bridge's rate (2 MB/s).
    EXPECT_GT(kWriteTimeoutMs, kLargestWriteBytes / 2'000);
}

TEST(BridgeTimeouts, FailedTimeoutSettingLeavesTheCardClosed) {
    for (const d2xx::FT_STATUS status :
         {d2xx::FT_INVALID_HANDLE, d2xx::FT_IO_ERROR, d2xx::FT_OTHER_ERROR}) {
        SCOPED_TRACE(status);
        SimCards sim("Quorvex_E_SN00218_M2");
        ASSERT_EQ(Quorvex_GetNumCards(), 1);
        sim.device(0).fail_next(sim::Op::SetTimeouts, status);
        EXPECT_EQ(Quorvex_Open(1), static_cast<int>(status));
        EXPECT_EQ(kinds(sim.device(0)),
                  (std::vector<Kind>{Kind::Open, Kind::Timeouts, Kind::Close}));
        EXPECT_FALSE(sim.device(0).is_open());
        EXPECT_EQ(Quorvex_Write_Reg(1, Mrk2_Reg, 1), QVX_CARD_NOT_OPEN);
        // Nothing is left held: the next open succeeds.
        EXPECT_EQ(Quorvex_Open(1), 0);
    }
}

TEST(ShortWrite, RegisterWriteFailsKeepsTheShadowAndStopsTheStream) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Write_Reg(1, Mrk2_Reg, 0x11), 0);
    sim.device(0).clear_log();

    sim.device(0).shorten_write(5);
    EXPECT_EQ(Quorvex_Write_Reg(1, Mrk2_Reg, 0x22), kIoError);
    EXPECT_EQ(card_state(1).reg_shadow[Mrk2_Reg], 0x11u);
    EXPECT_EQ(sim.card(0).reg(Mrk2_Reg), 0x11u);
    ASSERT_EQ(sim.device(0).log().size(), 1u);
    EXPECT_EQ(sim.device(0).log()[0].bytes, (std::vector<std::uint8_t>{0, 0, 0, 7, 0x22}));

    // The card's decoder now waits for the rest of that write: nothing more goes to it, not even
    // from a download, until its FPGA is reset.
    const std::vector<std::uint16_t> samples(1024, 2047);
    EXPECT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, RUN), kIoError);
    EXPECT_EQ(Quorvex_CreateSingleSegment(1, 1, 1024, 1, 2047, 2047, samples.data(), 1), kIoError);
    EXPECT_EQ(Quorvex_SetClkRate(1, 1e9), 0.0);
    EXPECT_EQ(sim.device(0).log().size(), 1u);
    EXPECT_EQ(card_state(1).reg_shadow[Ctrl_Reg], 0u);

    // Other calls still work; a reset brings the stream back.
    std::uint32_t rx = 1, tx = 1, event = 1;
    EXPECT_EQ(Quorvex_GetStatus(1, &rx, &tx, &event), 0);
    ASSERT_EQ(Quorvex_Reset_FPGA(1), 0);
    EXPECT_EQ(Quorvex_Write_Reg(1, Mrk2_Reg, 0x33), 0);
    EXPECT_EQ(sim.card(0).reg(Mrk2_Reg), 0x33u);
    EXPECT_EQ(sim.card(0).stray_words(), 0u);
}

// A write refused with a status took nothing: the stream stays usable. A write whose timeout
// expired before the card took a byte means the card stopped reading: later writes would each wait
// the whole timeout again, so they fail at once until the FPGA is reset.
TEST(ShortWrite, OnlyAnExpiredWriteStopsTheStream) {
    struct Case {
        const char* name;
        std::function<void(sim::Device&)> arm;
        bool stream_usable;
    };
    const Case cases[] = {
        {"refused", [](sim::Device& d) { d.fail_next(sim::Op::Write, d2xx::FT_IO_ERROR); }, true},
        {"nothing taken", [](sim::Device& d) { d.shorten_write(0); }, false},
        {"part taken", [](sim::Device& d) { d.shorten_write(7); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCards sim("Quorvex_E_SN00218_M2");
        sim.open(1, 0);
        c.arm(sim.device(0));
        EXPECT_EQ(Quorvex_Write_Reg(1, Mrk2_Reg, 0x22), kIoError);
        EXPECT_EQ(card_state(1).reg_shadow[Mrk2_Reg], 0u);
        EXPECT_EQ(Quorvex_Write_Reg(1, Mrk2_Reg, 0x44), c.stream_usable ? 0 : kIoError);
        EXPECT_EQ(sim.card(0).reg(Mrk2_Reg), c.stream_usable ? 0x44u : 0u);
        EXPECT_EQ(card_state(1).reg_shadow[Mrk2_Reg], c.stream_usable ? 0x44u : 0u);
        EXPECT_EQ(write_count(sim.device(0)), c.stream_usable ? 2u : 1u);
    }
}

// Cuts each write of an operation in turn (or every `stride`-th): the operation reports the
// failure and nothing follows the cut write on the wire. One write at a time (unbatched), every
// shadow still matches the card. Batched, the action's shadows go back to its start; a cut first
// transfer leaves the card without a single complete register write, so they match it too.
struct CutOperation {
    const char* name;
    std::function<bool()> run;  // true when the operation reported success
    std::size_t stride;
};

void sweep_cuts(const CutOperation& op, bool batched) {
    std::size_t writes = 0;
    {
        SimCards sim("Quorvex_E_SN00218_M2");
        set_batching(batched);
        sim.open(1, 0);
        ASSERT_EQ(Quorvex_Initialize(1), 0);
        sim.device(0).clear_log();
        ASSERT_TRUE(op.run());
        writes = write_count(sim.device(0));
        expect_shadows_match_card(sim);
    }
    ASSERT_GT(writes, batched ? 0u : 3u);
    for (std::size_t cut = 0; cut < writes;
         cut += (cut + 1 == writes || cut + op.stride < writes) ? op.stride : writes - 1 - cut) {
        SCOPED_TRACE(std::string(op.name) + (batched ? ", batched" : ", unbatched") + ", write " +
                     std::to_string(cut) + " of " + std::to_string(writes));
        SimCards sim("Quorvex_E_SN00218_M2");
        set_batching(batched);
        sim.open(1, 0);
        ASSERT_EQ(Quorvex_Initialize(1), 0);
        sim.device(0).clear_log();
        const auto regs_before = card_state(1).reg_shadow;
        const auto synth_before = card_state(1).synth_shadow;

        sim.device(0).shorten_write(3, static_cast<unsigned>(cut));
        EXPECT_FALSE(op.run());
        EXPECT_EQ(write_count(sim.device(0)), cut + 1);
        if (!batched || cut == 0) expect_shadows_match_card(sim);
        if (batched || cut == 0) {
            EXPECT_EQ(card_state(1).reg_shadow, regs_before);
            EXPECT_EQ(card_state(1).synth_shadow, synth_before);
        }
        // The stream is out of step: the next action fails without traffic.
        sim.device(0).clear_log();
        EXPECT_FALSE(op.run());
        EXPECT_EQ(write_count(sim.device(0)), 0u);
    }
}

TEST(ShortWrite, DownloadReportsTheFailureAtEveryWrite) {
    const std::vector<std::uint16_t> samples(2048, 1000);
    const CutOperation download{"download",
                                [&] {
                                    return Quorvex_CreateSingleSegment(1, 2, 2048, 3, 2047, 2047,
                                                                       samples.data(), 1) == 0;
                                },
                                1};
    for (const bool batched : {false, true}) sweep_cuts(download, batched);
}

TEST(ShortWrite, ClockSettingReportsTheFailure) {
    // A rate with a window adjustment for this board, so that the last writes are the windows'.
    const CutOperation clock{"clock", [] { return Quorvex_SetClkRate(1, 2.5e9) != 0.0; }, 7};
    for (const bool batched : {false, true}) sweep_cuts(clock, batched);
}

}  // namespace
}  // namespace qvx::test
