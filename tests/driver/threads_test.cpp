// Calls from several threads: two threads driving two simulated cards, with interleaved clock
// settings, downloads and run/stop, produce per card exactly the bytes of the same calls made one
// after the other. A third thread lists the cards meanwhile. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "driver/accessors.h"
#include "driver/timing.h"
#include "sim_cards.h"

namespace qvx::test {
namespace {

constexpr const char* kCards = "Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16,FT232H_Other";
constexpr int kRounds = 6;

// What one card's thread does, round after round; card 1 is two-channel, card 2 one-channel.
void drive(std::int32_t card) {
    std::vector<std::uint16_t> samples(4096);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::uint16_t>((i * 7 + static_cast<std::size_t>(card)) & 0xFFF);
    }
    ASSERT_EQ(Quorvex_Initialize(card), 0);
    for (int round = 0; round < kRounds; ++round) {
        const double rate = (card == 1 ? 1.0e9 : 3.0e9) + 25e6 * round;
        EXPECT_NE(Quorvex_SetClkRate(card, rate), 0.0);
        EXPECT_EQ(Quorvex_SelExtTrig(card, static_cast<std::uint8_t>(round & 1)), 0);
        EXPECT_EQ(
            Quorvex_CreateSingleSegment(card, 1, 1024 + 64 * static_cast<std::uint32_t>(round), 1,
                                        2047, 2047, samples.data(), 1),
            0);
        EXPECT_EQ(Quorvex_Run(card, 1), 0);
        EXPECT_EQ(Qvx_RUN_STATUS(card), 0x77);
        EXPECT_EQ(Quorvex_SoftTrigger(card), 0);
        EXPECT_EQ(Quorvex_Stop(card), 0);
        EXPECT_EQ(Qvx_RUN_STATUS(card), 0x33);
        if (round == kRounds / 2) {
            EXPECT_EQ(Quorvex_Ext10MHz(card, card == 2 ? 1 : 0), 0);
        }
    }
}

// Every byte the device received, in order.
std::vector<std::uint8_t> wire(sim::Device& device) {
    std::vector<std::uint8_t> bytes;
    for (const auto& w : device.writes()) bytes.insert(bytes.end(), w.begin(), w.end());
    return bytes;
}

struct Result {
    std::vector<std::uint8_t> card1, card2;
    double clock1 = 0, clock2 = 0;
};

Result run(bool threaded) {
    SimCards sim(kCards);
    set_sleep_function([](unsigned) {});  // the recorder of the fixture is for one thread
    EXPECT_EQ(Quorvex_GetNumCards(), 2);
    EXPECT_EQ(Quorvex_Open(1), 0);
    EXPECT_EQ(Quorvex_Open(2), 0);
    sim.device(0).clear_log();
    sim.device(1).clear_log();
    if (threaded) {
        std::thread first(drive, 1);
        std::thread second(drive, 2);
        std::thread lister([] {
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(Quorvex_GetNumCards(), 2);
                FT_Device_Info_Node details{};
                EXPECT_EQ(Quorvex_GetCardDetails(2, &details), 0);
                EXPECT_EQ(Qvx_SerNum(1), 218);
                EXPECT_TRUE(Is_Thrx_Card(2));
            }
        });
        first.join();
        second.join();
        lister.join();
    } else {
        drive(1);
        drive(2);
    }
    Result result{wire(sim.device(0)), wire(sim.device(1)), sim.card(0).synth().sample_clock_hz(),
                  sim.card(1).synth().sample_clock_hz()};
    Quorvex_Close(1);
    Quorvex_Close(2);
    return result;
}

TEST(Threads, TwoCardsFromTwoThreadsGetTheBytesOfSequentialCalls) {
    const Result sequential = run(false);
    const Result threaded = run(true);
    ASSERT_FALSE(sequential.card1.empty());
    EXPECT_TRUE(sequential.card1 == threaded.card1);
    EXPECT_TRUE(sequential.card2 == threaded.card2);
    EXPECT_EQ(threaded.clock1, sequential.clock1);
    EXPECT_EQ(threaded.clock2, sequential.clock2);
}

// Calls on one card from several threads are serialised: every action reaches the card whole,
// so the synthesiser never sees a broken serial sequence.
TEST(Threads, CallsOnOneCardAreSerialised) {
    SimCards sim(kCards);
    set_sleep_function([](unsigned) {});
    Quorvex_GetNumCards();
    ASSERT_EQ(Quorvex_Open(1), 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                EXPECT_NE(Quorvex_SetClkRate(1, 1.0e9 + 1e8 * t), 0.0);
                Quorvex_SoftTrigger(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sim.card(0).synth().malformed_words(), 0u);
    EXPECT_TRUE(sim.card(0).synth().locked());
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), sim.card(0).reg(Ctrl_Reg));
}

// The start-up of several cards at once, each on its own thread from the open on (as the
// application starts its cards): every card gets the bytes of a start-up on its own.
TEST(Threads, CardsOpenedAndStartedAtOnce) {
    constexpr const char* kFour =
        "Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16,Quorvex_E_SN00219_M2,"
        "Quorvex_Z_ThrxB_SN0317_M16";
    const auto start = [](std::int32_t card) {
        EXPECT_EQ(Quorvex_Open(card), 0);
        EXPECT_EQ(Quorvex_Initialize(card), 0);
        EXPECT_NE(Quorvex_SetClkRate(card, Is_Thrx_Card(card) ? 3.0e9 : 2.0e9), 0.0);
        static_cast<void>(Cal_Missing(card));
        EXPECT_EQ(Quorvex_Debug(card, 1), 0);
    };
    const auto started = [&](bool threaded) {
        SimCards sim(kFour);
        set_sleep_function([](unsigned) {});
        EXPECT_EQ(Quorvex_GetNumCards(), 4);
        if (threaded) {
            std::vector<std::thread> threads;
            for (std::int32_t card = 1; card <= 4; ++card) threads.emplace_back(start, card);
            for (auto& thread : threads) thread.join();
        } else {
            for (std::int32_t card = 1; card <= 4; ++card) start(card);
        }
        std::vector<std::vector<std::uint8_t>> bytes;
        for (std::size_t i = 0; i < 4; ++i) {
            bytes.push_back(wire(sim.device(i)));
            EXPECT_EQ(sim.card(i).synth().sample_clock_hz(), i % 2 ? 3.0e9 : 2.0e9);
            Quorvex_Close(static_cast<std::int32_t>(i + 1));
        }
        return bytes;
    };
    const auto sequential = started(false);
    const auto threaded = started(true);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(sequential[i].empty());
        EXPECT_TRUE(sequential[i] == threaded[i]) << "card " << i + 1;
    }
}

}  // namespace
}  // namespace qvx::test
