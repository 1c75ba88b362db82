// Prints, for each control action of the driver, the USB transfers and bytes it sends and the time
// they would take on a real card, modelled as 125 us per transfer (one USB microframe at least)
// plus the bytes at 35 MB/s; batched (one transfer per action) and write by write
// (QUORVEX_UNBATCHED=1). Runs against the in-process simulator.
//
//   build/bench/transfer_report
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/timing.h"
#include "driver/usb_transport.h"
#include "sim/simulator.h"

namespace {

constexpr double kSecondsPerTransfer = 125e-6;
constexpr double kBytesPerSecond = 35e6;

struct Action {
    const char* name;
    std::function<void()> call;
};

struct Measure {
    std::size_t transfers = 0;
    std::size_t bytes = 0;
    double modelled_ms() const {
        // One transfer of 3,500 bytes gives 0.125 ms plus 0.1 ms, so 0.225 ms; for short writes
        // the transfer count outweighs the bytes.
        return 1e3 * (static_cast<double>(transfers) * kSecondsPerTransfer +
                      static_cast<double>(bytes) / kBytesPerSecond);
    }
};

// 1024 zero samples, as many as the segment action passes for its length; at namespace scope, so
// that action's lambda needs no capture.
std::vector<std::uint16_t> g_samples(1024);

// Sets the simulator and driver up afresh on each call, so no action sees the state an earlier one
// left. The action runs on card 1, already opened and initialised, and its cost is read from the
// simulated card's write log.
Measure measure(const Action& action, bool batched) {
    auto& simulator = sim::Simulator::instance();
    simulator.set_trace_path("");
    simulator.configure("Quorvex_E_SN00218_M2", sim::WireRecord::On);
    d2xx::use_simulator();
    qvx::reset_state();
    // The driver's waits return at once, so the modelled time leaves them out.
    qvx::set_sleep_function([](unsigned) {});
    qvx::set_batching(true);
    Quorvex_GetNumCards();
    Quorvex_Open(1);
    Quorvex_Initialize(1);
    // Drops what opening and initialising wrote; without this their writes would count towards the
    // action.
    simulator.device(0).clear_log();
    // The chosen mode covers the action alone: set-up and closing are batched in both columns.
    qvx::set_batching(batched);
    action.call();
    qvx::set_batching(true);
    Measure m;
    // Each logged write counts as one transfer. The log is read before the card is closed, so
    // closing adds nothing to the figures.
    for (const auto& write : simulator.device(0).writes()) {
        ++m.transfers;
        m.bytes += write.size();
    }
    Quorvex_Close(1);
    return m;
}

}  // namespace

int main() {
    // The Quorvex_Initialize entry measures a second initialisation, since measure has already
    // done one.
    const std::vector<Action> actions = {
        {"Quorvex_Initialize", [] { Quorvex_Initialize(1); }},
        {"Quorvex_SetClkRate", [] { Quorvex_SetClkRate(1, 2.5e9); }},
        {"Quorvex_Ext10MHz", [] { Quorvex_Ext10MHz(1, 1); }},
        {"Quorvex_Run (auto trigger)", [] { Quorvex_Run(1, 1); }},
        {"Quorvex_Stop", [] { Quorvex_Stop(1); }},
        {"Quorvex_SoftTrigger", [] { Quorvex_SoftTrigger(1); }},
        {"Quorvex_SelExtTrig", [] { Quorvex_SelExtTrig(1, 1); }},
        {"Qvx_Set_TRIG_REP_RATE", [] { Qvx_Set_TRIG_REP_RATE(1, 50'000.0f); }},
        {"Qvx_EN_TRIG_REP", [] { Qvx_EN_TRIG_REP(1, 1); }},
        {"Quorvex_CreateSingleSegment 1024",
         [] { Quorvex_CreateSingleSegment(1, 1, 1024, 0, 2047, 2047, g_samples.data(), 0); }},
    };
    std::printf("%-34s %21s %21s\n", "", "batched", "write by write");
    std::printf("%-34s %6s %6s %8s %6s %6s %8s\n", "action", "xfers", "bytes", "ms", "xfers",
                "bytes", "ms");
    for (const Action& action : actions) {
        const Measure batched = measure(action, true);
        const Measure single = measure(action, false);
        std::printf("%-34s %6zu %6zu %8.3f %6zu %6zu %8.3f\n", action.name, batched.transfers,
                    batched.bytes, batched.modelled_ms(), single.transfers, single.bytes,
                    single.modelled_ms());
    }
    std::printf(
        "modelled: 125 us per transfer + bytes at 35 MB/s (reset pin sequence and its "
        "waits not included)\n");
    return 0;
}
