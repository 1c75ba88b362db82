// The instrument server's limits against clients that abuse it: connections per peer, idle
// connections, block memory across connections, the log's lines per connection, descriptors run
// out, and a table of hostile byte streams after which the connection stays in step.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "commands/server_log.h"
#include "server_test_cards.h"
#include "server_world.h"

namespace {

using namespace qvx::test;
using namespace std::chrono_literals;
namespace cmd = qvx::cmd;

class InstrumentServerLimits : public ::testing::Test, public ServerCards {};

bool identifies(Client& client) {
    const auto reply = client.query("*IDN?");
    return reply && reply->rfind("Veltrane,", 0) == 0;
}

TEST_F(InstrumentServerLimits, EightConnectionsPerPeer) {
    ServerWorld world;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(world.port()));
        ASSERT_TRUE(identifies(*clients.back())) << i;
    }
    Client ninth(world.port());
    EXPECT_TRUE(ninth.closed_by_server());
    EXPECT_TRUE(world.eventually_logged("8 connections open from 127.0.0.1"));
    // The others are served on, and a place that frees is taken again.
    EXPECT_TRUE(identifies(*clients.front()));
    clients.pop_back();
    bool served = false;
    for (int i = 0; i < 200 && !served; ++i) {
        Client next(world.port());
        served = identifies(next);
    }
    EXPECT_TRUE(served);
}

TEST_F(InstrumentServerLimits, IdleConnectionIsClosed) {
    cmd::ServerOptions options;
    options.idle_timeout = 100ms;
    ServerWorld world(options);
    Client a(world.port());
    ASSERT_TRUE(identifies(a));
    EXPECT_TRUE(a.closed_by_server());
    EXPECT_TRUE(world.eventually_logged("(idle for 0.1 s)"));
}

// A connection that waits for a stalled card sends nothing, but it is not idle.
TEST_F(InstrumentServerLimits, WaitingForACardIsNotIdle) {
    cmd::ServerOptions options;
    options.idle_timeout = 50ms;
    ServerWorld world(options);
    stall_next_large_write();
    Client a(world.port());
    ASSERT_TRUE(a.send("WAVE 1 1 0 2047 2047 0 " + block(pattern(kStallSamples)) + "\n*OPC?\n"));
    ASSERT_TRUE(wait_card_busy(1));
    // Several idle timeouts pass while card 1 waits (the download holds it).
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(wait_card_busy(1));
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(large_download(2), 0);
    EXPECT_EQ(a.line(), "1");
    EXPECT_FALSE(world.logged("idle for"));
}

// Clients that send blocks faster than a stalled card takes them: the server holds at most the
// bound plus one block (and a little of what arrives meanwhile), and every client gets its turn.
TEST_F(InstrumentServerLimits, BlockMemoryStaysBounded) {
    cmd::ServerOptions options;
    options.block_memory = 256 * 1024;
    options.limits.block_bytes = 128 * 1024;
    ServerWorld world(options);
    stall_next_large_write();
    Client a(world.port());
    const auto samples = pattern(kStallSamples, 6);  // 64 KiB of block
    ASSERT_TRUE(a.send("WAVE 1 1 0 2047 2047 0 " + block(samples) + "\n"));
    ASSERT_TRUE(wait_card_busy(1));
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(world.port()));
    for (int i = 0; i < kClients; ++i) {
        senders.emplace_back([&, i] {
            const std::string wave = "WAVE 1 1 0 2047 2047 0 " + block(samples) + "\n";
            if (clients[i]->send(wave + wave + "*OPC?\n")) ++sent;
        });
    }
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
        waiting = world.server().counts().waiting_for_memory > 0;
        if (!waiting) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(waiting);
    EXPECT_EQ(large_download(2), 0);
    for (auto& thread : senders) thread.join();
    EXPECT_EQ(sent.load(), kClients);
    for (auto& client : clients) EXPECT_EQ(client->line(), "1");
    for (auto& client : clients) EXPECT_EQ(client->query("SYST:ERR?"), "0,\"No error\"");
    const cmd::ServerCounts counts = world.server().counts();
    EXPECT_LE(counts.most_block_bytes,
              options.block_memory + options.limits.block_bytes + 65'536 + (kClients + 1) * 4096);
    EXPECT_EQ(counts.block_bytes, 0u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The address space this process has mapped.
std::size_t mapped_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Block data that cannot be allocated (here: under an address-space limit) closes that
// connection alone; the server logs why and serves the others on. In a child process of its own,
// where the limit stays. (The sanitizers reserve address space of their own: not built with them.)
TEST_F(InstrumentServerLimits, AllocationFailureClosesOnlyThatConnection) {
    EXPECT_EXIT(
        {
            // Every thread allocates from the one heap that grows under the limit, and large
            // blocks get mappings of their own: no room reserved before the limit is left.
            ::mallopt(M_ARENA_MAX, 1);
            ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
            ServerWorld world;
            Client other(world.port());
            const bool before = identifies(other);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = mapped_bytes() + (std::size_t{16} << 20);
            const bool limited = ::setrlimit(RLIMIT_AS, &limit) == 0;
            Client greedy(world.port());
            // A full-size block's header: its 32 MiB cannot be had.
            const bool sent =
                greedy.send("WAVE 1 1 0 2047 2047 0 #8" + std::to_string(std::size_t{32} << 20));
            const bool closed = greedy.closed_by_server();
            const bool logged = world.eventually_logged("(out of memory)");
            const bool after = identifies(other);
            std::fprintf(stderr, "limited %d, before %d, sent %d, closed %d, logged %d, after %d\n",
                         limited, before, sent, closed, logged, after);
            std::_Exit(limited && before && sent && closed && logged && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// A flood of bad messages: a few lines a second in the log, the rest counted, none lost.
TEST_F(InstrumentServerLimits, ErrorLinesAreCountedBeyondAFewASecond) {
    ServerWorld world;
    constexpr int kErrors = 300;
    {
        Client a(world.port());
        std::string flood;
        for (int i = 0; i < kErrors; ++i) flood += "bogus\n";
        ASSERT_TRUE(a.send(flood));
        ASSERT_TRUE(identifies(a));
    }
    ASSERT_TRUE(world.eventually_logged("Connection closed"));
    std::size_t lines = 0, counted = 0;
    const std::regex count_line(R"(Errors from 127\.0\.0\.1:\d+: (\d+) more not logged)");
    for (const std::string& line : world.log()) {
        std::smatch match;
        if (line.rfind("Error from 127.0.0.1:", 0) == 0) ++lines;
        if (std::regex_match(line, match, count_line)) counted += std::stoul(match[1]);
    }
    EXPECT_EQ(lines + counted, static_cast<std::size_t>(kErrors));
    EXPECT_LT(lines, static_cast<std::size_t>(kErrors) / 2);
}

// Hostile byte streams: the connection stays open and in step (the next query is answered), and
// every log line is one line of printable text of bounded length.
TEST_F(InstrumentServerLimits, HostileStreamsKeepTheConnectionInStep) {
    struct Row {
        const char* what;
        std::string bytes;
    };
    const std::string long_line(65'536, 'k');
    const std::vector<Row> rows = {
        {"line at the limit ended by CRLF", long_line + "\r\n"},
        {"line over the limit", long_line + "kk\n"},
        {"control characters and escapes",
         std::string("\x1b[2J\rForged line\x00\x7f\xff", 16) + "\n"},
        {"line feed inside a quoted word", "\"a\nb\"\n"},
        {"block over the limit",
         "WAVE 1 1 0 2047 2047 0 #72097152" + std::string(2'097'152, 'x') + "\n"},
        {"empty lines and blanks", "\n\n   \r\n\t\n"},
        {"a card number out of every range", "Open 4294967297\nRun -2147483649\n"},
        {"only a CR", "\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        cmd::ServerOptions options;
        options.limits.block_bytes = 1 << 20;
        ServerWorld world(options);
        Client a(world.port());
        ASSERT_TRUE(a.send(row.bytes));
        ASSERT_TRUE(a.send("\n"));
        EXPECT_TRUE(identifies(a));
        a.close();
        ASSERT_TRUE(world.eventually_logged("Connection closed"));
        for (const std::string& line : world.log()) {
            EXPECT_LE(line.size(), 600u) << line.substr(0, 100);
            for (const char c : line)
                EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(static_cast<unsigned char>(c));
        }
    }
}

// The line limit counts the line, not its end: a CR before the LF is no part of it.
TEST_F(InstrumentServerLimits, LineLimitDoesNotCountTheCr) {
    ServerWorld world;
    Client a(world.port());
    const std::string blanks(65'536, ' ');
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
        ASSERT_TRUE(a.send(blanks + end));
        EXPECT_EQ(a.query("SYST:ERR?"), "0,\"No error\"");
    }
    ASSERT_TRUE(a.send(blanks + " \r\n"));
    const auto reply = a.query("SYST:ERR?");
    ASSERT_TRUE(reply);
    EXPECT_NE(*reply, "0,\"No error\"");
}

TEST(InstrumentServerAddresses, LoopbackIncludesMappedIpv4) {
    const std::pair<const char*, bool> rows[] = {
        {"127.0.0.1", true},        {"::1", true},      {"::ffff:127.0.0.1", true},
        {"::ffff:127.1.2.3", true}, {"0.0.0.0", false}, {"::ffff:10.0.0.1", false},
        {"localhost", true},        {"::", false},
    };
    for (const auto& [host, loopback] : rows)
        EXPECT_EQ(cmd::is_loopback_host(host), loopback) << host;
}

TEST(InstrumentServerLog, TextsAreCutAndEscaped) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain", "plain"},
        {std::string("a\nb\rc\x1b", 6), "a\\x0Ab\\x0Dc\\x1B"},
        {"back\\slash", "back\\\\slash"},
        {std::string(300, 'x'), std::string(200, 'x') + "..."},
        {std::string(199, 'x') + "\xff", std::string(199, 'x') + "..."},
    };
    for (const auto& [text, logged] : rows) EXPECT_EQ(cmd::log_text(text), logged) << text;
}

// The lowest descriptor number free now.
int lowest_free_descriptor() {
    const int probe = ::dup(0);
    if (probe >= 0) ::close(probe);
    return probe;
}

// No descriptor left for a new connection: the server waits before it tries again (and says so)
// instead of trying at once for ever, and serves the connection once there is one.
TEST_F(InstrumentServerLimits, AcceptBacksOffWhenDescriptorsRunOut) {
    ServerWorld world;
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    Client a(world.port());
    ASSERT_TRUE(identifies(a));
    rlimit tight = previous;
    // Room for the client's socket, not for the server's side of it.
    const int lowest = lowest_free_descriptor();
    ASSERT_GT(lowest, 0);
    tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Client b(world.port());
    const bool backed_off = world.eventually_logged("Cannot accept a connection");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
    EXPECT_TRUE(b.connected());
    EXPECT_TRUE(backed_off);
    EXPECT_TRUE(identifies(b));
    EXPECT_TRUE(identifies(a));
}

}  // namespace
