// Test fixture: the driver talks to a fresh in-process simulator with the given device list, the
// driver state is as at load, and the driver's waits are recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/timing.h"
#include "driver/usb_transport.h"
#include "sim/simulator.h"
#ifdef QVX_TEST_THROUGH_LIBFTDI
#include "tests/usb_standin/usb_standin.h"
#endif

namespace qvx::test {

class SimCards {
  public:
    explicit SimCards(const std::string& devices) {
        sim::Simulator::instance().set_trace_path("");
#ifdef QVX_TEST_THROUGH_LIBFTDI
        // The same simulated bridges, reached through libftdi1 and the emulated USB bus.
        usb_standin::reset();
        sim::Simulator::instance().configure(devices, sim::WireRecord::On);
        d2xx::use_libftdi();
#else
        sim::Simulator::instance().configure(devices, sim::WireRecord::On);
        d2xx::use_simulator();
#endif
        qvx::reset_state();
        qvx::set_batching(true);
        qvx::set_sleep_function([this](unsigned ms) { sleeps.push_back(ms); });
    }
    ~SimCards() {
        qvx::set_sleep_function({});
        qvx::set_batching(true);
    }
    SimCards(const SimCards&) = delete;
    SimCards& operator=(const SimCards&) = delete;

    sim::Device& device(std::size_t index) {
        return sim::Simulator::instance().device(index);
    }
    sim::CardFpga& card(std::size_t index) {
        return *device(index).card();
    }

    // Opens card n (Quorvex_GetNumCards first, as a client does) and clears the device's log.
    void open(std::int32_t card_number, std::size_t device_index) {
        Quorvex_GetNumCards();
        ASSERT_EQ(Quorvex_Open(card_number), 0);
        device(device_index).clear_log();
    }

    std::vector<unsigned> sleeps;
};

// Pulling a card's USB cable and plugging it in again: through the emulated USB bus under
// libftdi1 (the bridge comes back at a new address), the simulator's own unplugging otherwise.
inline void unplug(std::size_t device) {
#ifdef QVX_TEST_THROUGH_LIBFTDI
    usb_standin::unplug(device);
#else
    sim::Simulator::instance().device(device).unplug();
#endif
}
// Unplugged while a transfer is under way: after a few more transfers to the bridge.
inline void unplug_during_transfers(std::size_t device) {
#ifdef QVX_TEST_THROUGH_LIBFTDI
    usb_standin::faults(device).unplug_after = 3;
#else
    sim::Simulator::instance().device(device).unplug_after_writes(1);
#endif
}
inline void replug(std::size_t device) {
#ifdef QVX_TEST_THROUGH_LIBFTDI
    usb_standin::replug(device);
#else
    sim::Simulator::instance().device(device).replug();
#endif
}

// One transfer per register write (QUORVEX_UNBATCHED=1) while it lives.
struct Unbatched {
    Unbatched() { qvx::set_batching(false); }
    ~Unbatched() { qvx::set_batching(true); }
    Unbatched(const Unbatched&) = delete;
    Unbatched& operator=(const Unbatched&) = delete;
};

// Bytes of a register write as the card receives them.
inline std::vector<std::uint8_t> reg_bytes(std::uint8_t reg, std::uint32_t value) {
    std::vector<std::uint8_t> bytes;
    if (reg != 0) bytes = {0, 0, 0, reg};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

}  // namespace qvx::test
