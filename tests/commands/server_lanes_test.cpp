// The instrument server's queues: one per card and one for messages that touch no card. A card
// stalled inside a download (the simulator holds its large write until another card's comes)
// delays neither another card nor "*IDN?"; a connection that goes drops what has not started; the
// command file waits for the running messages; a quit closes the port at once, drops what waits
// and lets the running message finish.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "commands/command_server.h"
#include "server_test_cards.h"
#include "server_world.h"

namespace {

using namespace qvx::test;
namespace cmd = qvx::cmd;

class InstrumentServerLanes : public ::testing::Test, public ServerCards {};

std::string wave_to(int card, const std::vector<std::uint16_t>& samples) {
    return "WAVE " + std::to_string(card) + " 1 0 2047 2047 0 " + block(samples) + "\n";
}

// Whether the card plays the samples (the low 12 bits of each).
bool plays(SimCards& sim, std::size_t device, const std::vector<std::uint16_t>& samples) {
    auto& card = sim.card(device);
    const auto played = sim::render(card, 1, sim::one_pass(card), 1);
    std::vector<std::uint16_t> masked(samples);
    for (auto& s : masked) s &= 0xFFF;
    return std::search(played.begin(), played.end(), masked.begin(), masked.end()) != played.end();
}

TEST_F(InstrumentServerLanes, StalledCardDelaysNeitherAnotherCardNorIdn) {
    ServerWorld world;
    stall_next_large_write();
    Client a(world.port()), b(world.port());
    const auto first = pattern(kStallSamples, 1), second = pattern(kStallSamples, 2);
    ASSERT_TRUE(a.send(wave_to(1, first) + "*OPC?\n"));
    ASSERT_TRUE(wait_card_busy(1));
    // Card 1 waits inside its download; the rest of the server answers.
    const auto identity = b.query("*IDN?");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->rfind("Veltrane,", 0), 0u) << *identity;
    EXPECT_TRUE(b.query("RUN:STAT? 2"));
    // Card 2's download is the write card 1 waits for: both finish.
    ASSERT_TRUE(b.send(wave_to(2, second)));
    EXPECT_EQ(b.query("*OPC?"), "1");
    EXPECT_EQ(a.line(), "1");
    EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    EXPECT_EQ(b.query("SYST:ERR?"), "0,\"No error\"");
    EXPECT_TRUE(plays(sim, 0, first));
    EXPECT_TRUE(plays(sim, 1, second));
}

// A connection that closes while its first message is stalled: the messages after it, read
// already, never reach a card; the stalled one finishes whole.
TEST_F(InstrumentServerLanes, DisconnectDropsWhatHasNotStarted) {
    ServerWorld world;
    stall_next_large_write();
    const auto samples = pattern(kStallSamples, 3);
    {
        Client a(world.port());
        ASSERT_TRUE(a.send(wave_to(1, samples) + "Initialize 3\nRun 3\nSetClkRate 3 1e9\n"));
        ASSERT_TRUE(wait_card_busy(1));
    }
    ASSERT_TRUE(world.eventually_logged("Connection closed"));
    EXPECT_EQ(large_download(2), 0);
    Client b(world.port());
    // Card 1's queue runs this once the stalled download has finished.
    EXPECT_TRUE(b.query("RUN:STAT? 1"));
    EXPECT_TRUE(plays(sim, 0, samples));
    EXPECT_TRUE(sim.device(2).writes().empty());
    EXPECT_FALSE(sim.card(2).sequencer().running());
}

// The command file takes its turn once nothing runs: while a card is stalled it waits (and may
// give up), then it runs alone.
TEST_F(InstrumentServerLanes, ExclusiveTurnWaitsForRunningMessages) {
    ServerWorld world;
    stall_next_large_write();
    Client a(world.port());
    ASSERT_TRUE(a.send(wave_to(1, pattern(kStallSamples, 4)) + "*OPC?\n"));
    ASSERT_TRUE(wait_card_busy(1));
    int asked = 0;
    bool ran = false;
    EXPECT_FALSE(world.server().run_exclusive([&] { ran = true; }, [&] { return ++asked >= 5; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(asked, 5);
    auto release = std::async(std::launch::async, [] { return large_download(2); });
    std::atomic<bool> card_one_idle{false};
    EXPECT_TRUE(world.server().run_exclusive(
        [&] {
            std::mutex& mutex = qvx::card_state(1).mutex;
            card_one_idle = mutex.try_lock();
            if (card_one_idle) mutex.unlock();
        },
        [] { return false; }));
    EXPECT_TRUE(card_one_idle.load());
    EXPECT_EQ(release.get(), 0);
    EXPECT_EQ(a.line(), "1");
}

// quorvex-cmd's way out (SIGTERM, SIGINT): the port closes at once, messages waiting are dropped,
// the running one finishes, the cards are closed and the flag file goes.
TEST_F(InstrumentServerLanes, QuitClosesThePortDropsWaitingFinishesRunning) {
    std::ostringstream err;
    cmd::CommandServer server(err, nullptr);
    ASSERT_TRUE(server.start());
    cmd::ServiceOptions options;
    options.listen = "127.0.0.1:0";
    ASSERT_TRUE(server.listen(options));
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    for (std::size_t i = 0; i < 3; ++i) sim.device(i).clear_log();
    std::atomic<bool> quit{false};
    std::thread running([&] { server.run(quit); });
    // However the test ends, the server stops.
    const std::unique_ptr<std::thread, void (*)(std::thread*)> stop_at_end(&running,
                                                                           [](std::thread* t) {
                                                                               if (t->joinable())
                                                                                   t->join();
                                                                           });
    struct QuitAtEnd {
        std::atomic<bool>& quit;
        ~QuitAtEnd() { quit = true; }
    } quit_at_end{quit};
    stall_next_large_write();
    const auto samples = pattern(kStallSamples, 5);
    Client a(port);
    ASSERT_TRUE(a.send(wave_to(1, samples) + "Run 3\nInitialize 3\nRun 3\n"));
    ASSERT_TRUE(wait_card_busy(1));
    quit = true;
    // The port closes while the download still waits.
    bool refused = false;
    for (int i = 0; i < 50 && !refused; ++i) {
        Client late(port);
        refused = !late.connected() || late.closed_by_server();
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(a.closed_by_server());
    EXPECT_EQ(large_download(2), 0);
    running.join();
    EXPECT_TRUE(plays(sim, 0, samples));
    EXPECT_TRUE(sim.device(2).writes().empty());
    EXPECT_FALSE(sim.device(0).is_open());
    EXPECT_FALSE(std::filesystem::exists(std::string(cmd::kCmdRunningFlag)));
}

}  // namespace
