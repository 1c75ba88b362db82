// A card unplugged while idle or in the middle of a download, then plugged in again: every call
// meanwhile fails with a clear status (FT_DEVICE_NOT_FOUND or FT_IO_ERROR, never success) and
// returns, no call succeeds on the handle of before, and the ways a program brings a card back
// (a new open as quorvex.open() and the window's board reset make it, or Close, Open and Initialize
// as a command file or a socket client sends them) give a card that works, without a restart.
// Built twice: on the simulator and through libftdi1 on the emulated USB bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/accessors.h"
#include "driver/quorvex_api.h"
#include "driver/register_map.h"
#include "sim/card_fpga.h"
#include "sim/card_memory.h"
#include "sim/simulator.h"
#include "sim/synth_model.h"
#include "sim_cards.h"

namespace qvx::test {
namespace {

enum class Moment { Idle, MidDownload };
enum class Recovery { NewOpen, CloseOpenInitialize };

bool clear_failure(std::int32_t status) {
    return status == QVX_FT_DEVICE_NOT_FOUND || status == QVX_FT_IO_ERROR;
}

std::vector<std::uint16_t> ramp(std::size_t n, unsigned step) {
    std::vector<std::uint16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<std::uint16_t>(i * step % 4096);
    return samples;
}

std::int32_t download(const std::vector<std::uint16_t>& samples) {
    return Quorvex_CreateSingleSegment(1, 1, static_cast<std::uint32_t>(samples.size()), 1, 2047,
                                       2047, samples.data(), 0);
}

TEST(Recovery, UnpluggedCardFailsClearlyAndComesBackWithoutARestart) {
    struct Scenario {
        const char* name;
        Moment moment;
        Recovery recovery;
    };
    const Scenario scenarios[] = {
        {"idle, new open", Moment::Idle, Recovery::NewOpen},
        {"idle, Close Open Initialize", Moment::Idle, Recovery::CloseOpenInitialize},
        {"mid-download, new open", Moment::MidDownload, Recovery::NewOpen},
        {"mid-download, Close Open Initialize", Moment::MidDownload, Recovery::CloseOpenInitialize},
    };
    const std::vector<std::uint16_t> large = ramp(1u << 21, 7);  // 4 MiB on the wire
    const std::vector<std::uint16_t> small = ramp(4096, 13);
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        SimCards sim("Quorvex_E_SN00218_M2");
        sim.open(1, 0);
        ASSERT_EQ(Quorvex_Initialize(1), 0);

        if (s.moment == Moment::Idle) {
            unplug(0);
        } else {
            unplug_during_transfers(0);
            EXPECT_PRED1(clear_failure, download(large));
        }
        // Every call fails clearly and returns, whatever it is.
        EXPECT_PRED1(clear_failure, Quorvex_Write_Reg(1, Ctrl_Reg, 0x0C000100));
        EXPECT_PRED1(clear_failure, download(small));
        EXPECT_PRED1(clear_failure, Quorvex_Run(1, 1));
        EXPECT_EQ(Qvx_RUN_STATUS(1), 0);  // no status byte: "not known"
        EXPECT_NE(Quorvex_SetClkRate(1, 1.5e9), 1.5e9);
        EXPECT_EQ(Quorvex_GetNumCards(), 0);

        replug(0);
        // The handle of before stays dead: nothing succeeds on it, nothing reaches the card.
        sim.device(0).clear_log();
        EXPECT_NE(Quorvex_Write_Reg(1, Ctrl_Reg, 0x0C000100), 0);
        EXPECT_TRUE(sim.device(0).writes().empty());

        if (s.recovery == Recovery::NewOpen) {
            ASSERT_EQ(Quorvex_GetNumCards(), 1);
            ASSERT_EQ(Quorvex_Open(1), 0);
        } else {
            Quorvex_Close(1);  // gives the dead handle back; its status may tell of the unplug
            EXPECT_FALSE(Card_Held(1));
            ASSERT_EQ(Quorvex_Open(1), 0);
        }
        ASSERT_EQ(Quorvex_Initialize(1), 0);
        EXPECT_TRUE(sim.device(0).is_open());

        // A card that works: its clock, a download in its memory, a run it reports.
        EXPECT_DOUBLE_EQ(Quorvex_SetClkRate(1, 1.5e9), 1.5e9);
        EXPECT_DOUBLE_EQ(sim.card(0).synth().sample_clock_hz(), 1.5e9);
        ASSERT_EQ(download(small), 0);
        const std::vector<std::uint16_t> held =
            sim.card(0).memory().samples(1, 0, (small.size() + 1024) / 4);
        EXPECT_NE(std::search(held.begin(), held.end(), small.begin(), small.end()), held.end());
        EXPECT_EQ(Quorvex_Run(1, 1), 0);
        EXPECT_EQ(Qvx_RUN_STATUS(1), 0x77);
        EXPECT_EQ(Quorvex_Close(1), 0);
        EXPECT_FALSE(sim.device(0).is_open());
    }
}

}  // namespace
}  // namespace qvx::test
