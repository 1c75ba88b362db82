// The instrument server in-process on 127.0.0.1 with simulated cards: the executor runs on a
// thread of the test as quorvex-cmd's main thread runs it; clients are plain sockets with bounded
// waits.
#include "commands/instrument_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "command_world.h"
#include "commands/peer_filter.h"
#include "server_world.h"

namespace {

using namespace qvx::test;
using namespace std::chrono_literals;
namespace cmd = qvx::cmd;

class InstrumentServer : public ::testing::Test {
  protected:
    InstrumentServer() : sim(kThreeCards) {
        // Cards run on threads of their own: the driver's waits are skipped, not recorded.
        qvx::set_sleep_function([](unsigned) {});
        Quorvex_GetNumCards();
        for (std::int32_t card = 1; card <= 3; ++card) Quorvex_Open(card);
        for (std::size_t i = 0; i < 3; ++i) sim.device(i).clear_log();
    }
    TempDirectory dir;
    SimCards sim;
};

// Each client's messages run in its order while the other's are interleaved: every CLOCk? sees
// the clock its own connection set just before.
TEST_F(InstrumentServer, TwoClientsKeepTheirOrder) {
    ServerWorld world;
    Client a(world.port()), b(world.port());
    ASSERT_TRUE(a.connected() && b.connected());
    // The synthesiser takes a clock setting once initialisation gave it its start words.
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    ASSERT_EQ(Quorvex_Initialize(2), 0);
    ASSERT_EQ(Quorvex_Initialize(3), 0);
    const double rates[] = {1.0e9, 1.5e9, 2.0e9, 2.5e9};
    for (int round = 0; round < 4; ++round) {
        const double ra = rates[round], rb = rates[3 - round];
        ASSERT_TRUE(a.send("SetClkRate 1 " + std::to_string(ra) + "\n"));
        ASSERT_TRUE(b.send("SetClkRate 2 " + std::to_string(rb) + "\n"));
        const auto qa = a.query("CLOCk? 1");
        const auto qb = b.query("CLOC? 2");
        ASSERT_TRUE(qa && qb);
        EXPECT_DOUBLE_EQ(std::stod(*qa), Quorvex_SetClkRate(3, ra)) << round;
        EXPECT_DOUBLE_EQ(std::stod(*qb), Quorvex_SetClkRate(3, rb)) << round;
    }
    EXPECT_FALSE(sim.device(0).writes().empty());
    EXPECT_FALSE(sim.device(1).writes().empty());
    EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    EXPECT_TRUE(world.eventually_logged("Connection opened: 127.0.0.1:"));
}

// CLOCk? answers the clock the card's synthesiser produces, whatever set it last: a clock setting,
// an initialisation or a change of reference (both re-initialise the card to 2.0 GS/s), a new
// open (nothing set yet).
TEST_F(InstrumentServer, ClockIsTheCardsClock) {
    ServerWorld world;
    Client a(world.port());
    ASSERT_TRUE(a.connected());
    const auto produced = [&] { return sim.card(0).synth().sample_clock_hz(); };
    struct Step {
        const char* message;
        double clock;  // CLOCk? 1 afterwards
    };
    const Step steps[] = {
        {"Initialize 1", 2.0e9},       {"SetClkRate 1 3e9", 3.0e9}, {"Initialize 1", 2.0e9},
        {"SetClkRate 1 1.5e9", 1.5e9}, {"Ext10MHz 1 1", 2.0e9},     {"SetClkRate 1 2.5e9", 2.5e9},
        {"Ext10MHz 1 0", 2.0e9},       {"SetClkRate 1 30e6", 30e6}, {"Close 1\nOpen 1", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message);
        ASSERT_TRUE(a.send(std::string(step.message) + "\n"));
        const auto reply = a.query("CLOCk? 1");
        ASSERT_TRUE(reply);
        const double clock = std::stod(*reply);
        EXPECT_NEAR(clock, step.clock, step.clock * 1e-3);
        // The answer is what the card's synthesiser makes.
        if (step.clock > 0) {
            EXPECT_DOUBLE_EQ(clock, produced());
        }
    }
    // A clock setting answers what it reached, and CLOCk? the same.
    ASSERT_TRUE(a.send("Initialize 1\nSetClkRate 1 1234567890\n"));
    const auto reply = a.query("CLOCk? 1");
    ASSERT_TRUE(reply);
    EXPECT_DOUBLE_EQ(std::stod(*reply), Quorvex_SetClkRate(1, 1234567890));
    EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
}

// A client that goes away inside a block: nothing of that message reaches a card.
TEST_F(InstrumentServer, DisconnectMidBlockRunsNothing) {
    ServerWorld world;
    {
        Client a(world.port());
        ASSERT_EQ(a.query("*OPC?"), "1");
        const std::string wave = "WAVE 1 1 0 2047 2047 1 " + block(pattern(4096));
        ASSERT_TRUE(a.send(wave.substr(0, wave.size() - 100)));
    }
    Client b(world.port());
    ASSERT_EQ(b.query("*OPC?"), "1");
    // The closed connection has been logged, and the card saw nothing.
    EXPECT_TRUE(world.eventually_logged("Connection closed"));
    EXPECT_TRUE(sim.device(0).writes().empty());
}

TEST_F(InstrumentServer, WaveReachesTheCardMemory) {
    ServerWorld world;
    Client a(world.port());
    const auto samples = pattern(4096, 3);
    ASSERT_TRUE(a.send("WAVE 1 1 0 2047 2047 0 " + block(samples) + "\n"));
    EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    ASSERT_TRUE(a.send("Run 1\n"));
    const auto status = a.query("RUN:STAT? 1");
    ASSERT_TRUE(status);
    EXPECT_GE(std::stoi(*status), 0);
    EXPECT_LE(std::stoi(*status), 255);
    EXPECT_TRUE(sim.card(0).sequencer().running());
    const auto played = sim::render(sim.card(0), 1, sim::one_pass(sim.card(0)), 1);
    std::vector<std::uint16_t> masked(samples);
    for (auto& s : masked) s &= 0xFFF;
    EXPECT_NE(std::search(played.begin(), played.end(), masked.begin(), masked.end()),
              played.end());
}

TEST_F(InstrumentServer, ErrorsQueueWithCodesAndOverflow) {
    ServerWorld world;
    Client a(world.port());
    ASSERT_TRUE(a.send("Open x\nbogus\nunload_api\nRun 9\n"));
    EXPECT_EQ(a.query("SYSTem:ERRor:NEXT?"),
              "-100,\"Command error;\"\"x\"\" is an invalid integer\"");
    EXPECT_EQ(a.query("syst:err?"), "-113,\"Undefined header;bogus\"");
    EXPECT_EQ(a.query("SYST:ERR?"), "-221,\"Settings conflict;remote unload not allowed\"");
    EXPECT_EQ(a.query("SYST:ERR?"),
              "-221,\"Settings conflict;Quorvex_Run returned 200 (card not open)\"");
    EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    // A failed query still answers one (empty) line.
    EXPECT_EQ(a.query("CLOCk? x"), "");
    EXPECT_EQ(a.query("NOSUCH?"), "");
    a.query("SYST:ERR?");
    a.query("SYST:ERR?");
    std::string many;
    for (int i = 0; i < 40; ++i) many += "bogus" + std::to_string(i) + "\n";
    ASSERT_TRUE(a.send(many));
    // The queue keeps the oldest 31 and the overflow in its last place.
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(a.query("SYST:ERR?"), "-113,\"Undefined header;bogus" + std::to_string(i) + "\"")
            << i;
    }
    EXPECT_EQ(a.query("SYST:ERR?"), "-350,\"Queue overflow\"");
    EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    EXPECT_TRUE(world.eventually_logged("Error from 127.0.0.1:"));
    // A long keyword is quoted cut.
    ASSERT_TRUE(a.send(std::string(5000, 'k') + "\n"));
    EXPECT_EQ(a.query("SYST:ERR?"), "-113,\"Undefined header;" + std::string(200, 'k') + "\"");
}

TEST_F(InstrumentServer, PeerOutsideAllowIsClosedAtOnce) {
    cmd::ServerOptions options;
    options.allow.push_back(*cmd::parse_range("10.0.0.0/8"));
    ServerWorld world(options);
    Client a(world.port());
    ASSERT_TRUE(a.connected());
    EXPECT_TRUE(a.closed_by_server());
    EXPECT_TRUE(world.eventually_logged("Connection refused: 127.0.0.1:"));
}

TEST_F(InstrumentServer, PeerInsideAllowIsServed) {
    cmd::ServerOptions options;
    options.allow.push_back(*cmd::parse_range("10.0.0.0/8"));
    options.allow.push_back(*cmd::parse_range("127.0.0.0/8"));
    ServerWorld world(options);
    Client a(world.port());
    EXPECT_EQ(a.query("*OPC?"), "1");
}

TEST_F(InstrumentServer, ThirtyThirdConnectionIsClosed) {
    cmd::ServerOptions options;
    options.max_connections = 4;
    ServerWorld world(options);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>(world.port()));
        ASSERT_EQ(clients.back()->query("*OPC?"), "1");
    }
    Client extra(world.port());
    EXPECT_TRUE(extra.closed_by_server());
    EXPECT_TRUE(world.eventually_logged("4 connections open"));
    clients.pop_back();
    // Once one has gone, a new one is served.
    for (int i = 0; i < 500; ++i) {
        Client next(world.port());
        if (next.query("*OPC?") == "1") return;
    }
    FAIL() << "no connection served after one closed";
}

// A client that never reads its replies is cut off once they pile up.
TEST_F(InstrumentServer, UnreadRepliesDisconnect) {
    cmd::ServerOptions options;
    options.reply_backlog = 64 * 1024;
    ServerWorld world(options);
    Client a(world.port(), 4096);
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += "*IDN?\n";
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool cut = false;
    while (std::chrono::steady_clock::now() < until) {
        if (!a.send(burst)) {
            cut = true;
            break;
        }
        if (world.logged("bytes of replies unread")) {
            cut = true;
            break;
        }
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(world.wait_logged("bytes of replies unread", until));
}

TEST_F(InstrumentServer, SegmentSequenceDownloads) {
    ServerWorld world;
    Client a(world.port());
    const auto first = pattern(1024, 1), second = pattern(2048, 2);
    ASSERT_TRUE(a.send("SEG:CLE\nSEG:ADD 2 0 " + block(first) + "\nSEGment:ADD 1 0 " +
                       block(second) + "\nSEG:DOWN 1 1 2047 2047 1\n"));
    EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    EXPECT_FALSE(sim.device(0).writes().empty());
    ASSERT_TRUE(a.send("SEG:ADD 65536 0 " + block(first) + "\n"));
    EXPECT_EQ(a.query("SYST:ERR?"), "-222,\"Data out of range;Range check error\"");
}

// A card unplugged while the server runs: its calls fail with a clear status in the error queue;
// plugged in again, the lines Close, Open and Initialize, or the SCPI card reset, bring it back
// without a restart.
TEST_F(InstrumentServer, UnpluggedCardComesBackWithCloseOpenInitialize) {
    ServerWorld world;
    Client a(world.port());
    ASSERT_TRUE(a.connected());
    ASSERT_TRUE(a.send("Initialize 1\n"));
    EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    const auto samples = pattern(4096, 5);
    struct Case {
        bool mid_download;
        const char* recovery;
    };
    for (const Case& c : {Case{false, "Close 1\nOpen 1\nInitialize 1\n"},
                          Case{true, "Close 1\nOpen 1\nInitialize 1\n"},
                          Case{false, "SYSTem:CARD:RESet\n"}, Case{true, "SYST:CARD:RES\n"}}) {
        const bool mid_download = c.mid_download;
        SCOPED_TRACE(std::string(mid_download ? "during a download, " : "idle, ") + c.recovery);
        if (mid_download) {
            sim.device(0).unplug_after_writes(0);  // the download's first transfer finds it gone
            ASSERT_TRUE(a.send("WAVE 1 1 0 2047 2047 0 " + block(samples) + "\n"));
            EXPECT_EQ(
                a.query("SYST:ERR?"),
                "-240,\"Hardware error;Quorvex_CreateSingleSegment returned 4 (FT_IO_ERROR)\"");
        } else {
            sim.device(0).unplug();
        }
        ASSERT_TRUE(a.send("Run 1\n"));
        EXPECT_EQ(a.query("SYST:ERR?"),
                  "-240,\"Hardware error;Quorvex_Run returned 4 (FT_IO_ERROR)\"");
        sim.device(0).replug();
        ASSERT_TRUE(a.send("Run 1\n"));  // the handle of before stays dead
        EXPECT_EQ(a.query("SYST:ERR?"),
                  "-240,\"Hardware error;Quorvex_Run returned 4 (FT_IO_ERROR)\"");

        ASSERT_TRUE(a.send(std::string(c.recovery) + "SetClkRate 1 1.5e9\n"));
        EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
        EXPECT_DOUBLE_EQ(sim.card(0).synth().sample_clock_hz(), 1.5e9);
        ASSERT_TRUE(a.send("WAVE 1 1 0 2047 2047 0 " + block(samples) + "\nRun 1\n"));
        EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
        EXPECT_TRUE(sim.card(0).sequencer().running());
        ASSERT_TRUE(a.send("Stop 1\n"));
        EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    }
}

TEST(PeerFilter, Ranges) {
    struct Row {
        const char* range;
        const char* peer;
        bool inside;
    };
    const Row rows[] = {
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"10.0.0.7", "10.0.0.7", true},
        {"10.0.0.7", "10.0.0.8", false},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"fd00::/8", "fd12::1", true},
        {"fd00::/8", "fe80::1", false},
        {"127.0.0.0/8", "::ffff:127.0.0.1", true},
        {"10.0.0.0/8", "::1", false},
    };
    for (const Row& row : rows) {
        const auto range = cmd::parse_range(row.range);
        ASSERT_TRUE(range) << row.range;
        EXPECT_EQ(cmd::in_range(*range, asio::ip::make_address(row.peer)), row.inside)
            << row.range << " " << row.peer;
    }
    for (const char* bad : {"", "10.0.0.0/33", "10.0.0.0/", "host/8", "10.0.0.0/8x", "::/129"})
        EXPECT_FALSE(cmd::parse_range(bad)) << bad;
}

TEST(ListenOption, PortOrHostAndPort) {
    std::string host;
    std::uint16_t port = 0;
    ASSERT_TRUE(cmd::parse_listen("5025", host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 5025);
    ASSERT_TRUE(cmd::parse_listen("0.0.0.0:6000", host, port));
    EXPECT_EQ(host, "0.0.0.0");
    EXPECT_EQ(port, 6000);
    ASSERT_TRUE(cmd::parse_listen("[::1]:7000", host, port));
    EXPECT_EQ(host, "::1");
    for (const char* bad : {"", "x", "70000", ":5025", "::1:5025", "host:", "1.2.3.4:5x"})
        EXPECT_FALSE(cmd::parse_listen(bad, host, port)) << bad;
    EXPECT_TRUE(cmd::is_loopback_host("127.0.0.1"));
    EXPECT_TRUE(cmd::is_loopback_host("::1"));
    EXPECT_FALSE(cmd::is_loopback_host("0.0.0.0"));
}

}  // namespace
