// The start-up of every card, all cards at once: each card's own wire traffic as when it starts
// alone, all cards in their reset wait at the same time, and the result lines in card order.
#include "cards/card_startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "driver/timing.h"
#include "tests/commands/command_world.h"

namespace {

using qvx::cards::CardInitHooks;
using qvx::cards::CardStartup;
using qvx::test::SimCards;

// Ten cards of both models.
std::string ten_cards() {
    std::string devices;
    for (int i = 0; i < 10; ++i) {
        if (i) devices += ',';
        devices += i % 3 == 2 ? "Quorvex_Z_ThrxB_SN03" + std::to_string(10 + i) + "_M16"
                              : "Quorvex_E_SN002" + std::to_string(10 + i) + "_M2";
    }
    return devices;
}

// The description at `index` of a device list.
std::string description_at(const std::string& devices, std::size_t index) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < index; ++i) begin = devices.find(',', begin) + 1;
    return devices.substr(begin, devices.find(',', begin) - begin);
}

// A device's log as comparable items: event kind, status, bytes.
std::vector<std::string> events(const sim::Device& device) {
    std::vector<std::string> out;
    for (const auto& e : device.log()) {
        std::string item = std::to_string(static_cast<int>(e.kind)) + ":" +
                           std::to_string(e.status) + ":" + std::to_string(e.mode) + ":" +
                           std::to_string(e.mask) + ":";
        item.append(e.bytes.begin(), e.bytes.end());
        out.push_back(std::move(item));
    }
    return out;
}

// Waits in the driver's 100 ms reset wait until `expected` cards are in theirs at the same time
// (bounded); counts the cards that found all others there.
class ResetMeeting {
  public:
    explicit ResetMeeting(int expected) : expected_(expected) {
        qvx::set_sleep_function([this](unsigned ms) {
            if (ms != 100) return;
            std::unique_lock lock(mutex_);
            ++arrived_;
            met_all_.notify_all();
            if (met_all_.wait_for(lock, std::chrono::seconds(20),
                                  [this] { return arrived_ >= expected_; })) {
                ++met_;
            }
        });
    }
    ~ResetMeeting() { qvx::set_sleep_function({}); }
    int met() {
        std::scoped_lock lock(mutex_);
        return met_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable met_all_;
    const int expected_;
    int arrived_ = 0;
    int met_ = 0;
};

TEST(CardStartup, EachCardSendsWhatItSendsAlone) {
    const std::string devices = ten_cards();
    std::vector<std::vector<std::string>> together;
    {
        SimCards sim(devices);
        qvx::set_sleep_function([](unsigned) {});
        ASSERT_EQ(Quorvex_GetNumCards(), 10);
        const auto cards = qvx::cards::start_cards(10, 1);
        ASSERT_EQ(cards.size(), 10u);
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(cards[i].status, 0) << i;
            EXPECT_EQ(cards[i].thrx, i % 3 == 2) << i;
            EXPECT_EQ(sim.card(i).synth().sample_clock_hz(), i % 3 == 2 ? 3.0e9 : 2.0e9) << i;
            together.push_back(events(sim.device(i)));
        }
    }
    for (std::size_t i = 0; i < 10; ++i) {
        SimCards sim(description_at(devices, i));
        qvx::set_sleep_function([](unsigned) {});
        ASSERT_EQ(Quorvex_GetNumCards(), 1);
        qvx::cards::start_cards(1, 1);
        EXPECT_EQ(together[i], events(sim.device(0))) << "card " << i + 1;
        EXPECT_FALSE(together[i].empty());
    }
}

TEST(CardStartup, AllCardsWaitForTheirResetAtOnce) {
    SimCards sim(ten_cards());
    ResetMeeting meeting(10);
    ASSERT_EQ(Quorvex_GetNumCards(), 10);
    const auto cards = qvx::cards::start_cards(10, 0);
    // Every card was in its reset wait while all the others were in theirs.
    EXPECT_EQ(meeting.met(), 10);
    for (const CardStartup& card : cards) EXPECT_EQ(card.status, 0);
}

TEST(CardStartup, LinesComeInCardOrderAndAFailureHoldsBackNoOtherCard) {
    SimCards sim(qvx::test::kThreeCards);
    qvx::set_sleep_function([](unsigned) {});
    sim.device(1).fail_next(sim::Op::SetBitMode, d2xx::FT_IO_ERROR, 100);
    ASSERT_EQ(Quorvex_GetNumCards(), 3);
    std::vector<std::string> lines;
    int clocked = 0;
    CardInitHooks hooks;
    hooks.line = [&](std::string_view line) { lines.emplace_back(line); };
    hooks.clocked = [&](bool thrx) {
        EXPECT_FALSE(thrx);
        ++clocked;
    };
    qvx::cards::initialise_cards(3, hooks);
    EXPECT_EQ(lines, (std::vector<std::string>{"Quorvex #1 Initialized Successfully.",
                                               "Quorvex #2 Failed to initialize. Status = 4",
                                               "Quorvex #3 Initialized Successfully."}));
    EXPECT_EQ(clocked, 2);
    EXPECT_EQ(sim.card(0).synth().sample_clock_hz(), 2.0e9);
    EXPECT_EQ(sim.card(1).synth().sample_clock_hz(), 0.0);
    EXPECT_EQ(sim.card(2).synth().sample_clock_hz(), 2.0e9);
}

// A card that cannot be opened is logged with the report of its failed open before its failure
// line; a card this program holds already answers busy and is no failure.
TEST(CardStartup, FailedOpenIsReportedBeforeTheCardsLine) {
    SimCards sim(qvx::test::kThreeCards);
    qvx::set_sleep_function([](unsigned) {});
    ASSERT_EQ(Quorvex_GetNumCards(), 3);
    ASSERT_EQ(Quorvex_Open(1), 0);
    sim.device(2).fail_next(sim::Op::Open, d2xx::FT_DEVICE_NOT_OPENED);
    std::vector<std::string> lines;
    CardInitHooks hooks;
    hooks.line = [&](std::string_view line) { lines.emplace_back(line); };
    hooks.open_failed = [&](std::string_view report) { lines.emplace_back(report); };
    qvx::cards::initialise_cards(3, hooks);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Quorvex #1 Initialized Successfully.",
                         "Quorvex #2 Initialized Successfully.",
                         "Quorvex_Open returned 3 (FT_DEVICE_NOT_OPENED)",
                         "Quorvex #3 Failed to initialize. Status = 200",
                     }));
}

TEST(CardStartup, NoCardsNothingToDo) {
    SimCards sim("Other_Device");
    EXPECT_TRUE(qvx::cards::start_cards(0, 0).empty());
    EXPECT_TRUE(sim.device(0).log().empty());
}

}  // namespace
