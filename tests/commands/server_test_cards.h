// Simulated cards for the instrument server's tests, whose messages run on the server's threads:
// the driver's waits are skipped (not recorded: several threads call them), a card can be made to
// stall inside a download until another card's large write comes (the simulator's meeting of two
// writes), and a test can see that a card is in the middle of a call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "cards/download_calls.h"
#include "command_world.h"
#include "driver/driver_state.h"
#include "driver/timing.h"
#include "sim/simulator.h"

namespace qvx::test {

// A write this large stalls until a second one comes on another card.
inline constexpr std::size_t kStallBytes = 40'000;
// Samples of a download whose one write is as large.
inline constexpr std::size_t kStallSamples = 32'768;

class ServerCards {
  public:
    ServerCards() : sim(kThreeCards) {
        qvx::set_sleep_function([](unsigned) {});
        Quorvex_GetNumCards();
        for (std::int32_t card = 1; card <= 3; ++card) Quorvex_Open(card);
        for (std::size_t i = 0; i < 3; ++i) sim.device(i).clear_log();
    }
    ~ServerCards() { sim::Simulator::instance().set_meeting(0); }

    // The next large write on a card waits for one on another card, at most `most_ms`.
    void stall_next_large_write(unsigned most_ms = 10'000) {
        sim::Simulator::instance().set_meeting(kStallBytes, most_ms);
    }

    // Bounded wait until some thread is inside a call on the card (holds its lock).
    static bool wait_card_busy(std::int32_t card) {
        for (int i = 0; i < 1000; ++i) {
            std::mutex& mutex = qvx::card_state(card).mutex;
            if (!mutex.try_lock()) return true;
            mutex.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A large download to a card from the test's own thread: it meets the stalled one.
    static std::int32_t large_download(std::int32_t card) {
        const auto samples = pattern(kStallSamples, 9);
        return qvx::cards::send_single_segment(static_cast<std::uint32_t>(card), 1, samples, 0,
                                               2047, 2047, 0);
    }

    TempDirectory dir;
    SimCards sim;
};

}  // namespace qvx::test
