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
#include "commands/path_confinement.h"
#include "commands/peer_filter.h"

namespace {

using namespace qvx::test;
using namespace std::chrono_literals;
namespace cmd = qvx::cmd;

class Client {
  public:
    explicit Client(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval wait{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // One reply line without its LF; nullopt on end of stream or after the 5 s wait.
    std::optional<std::string> line() {
        while (true) {
            if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
                std::string reply = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                return reply;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::optional<std::string> query(const std::string& message) {
        if (!send(message + "\n")) return std::nullopt;
        return line();
    }
    // True when the server closed the connection (within the 5 s wait).
    bool closed_by_server() {
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// A server on a free port of 127.0.0.1 and its executor thread.
class ServerWorld {
  public:
    explicit ServerWorld(cmd::ServerOptions options = {}, cmd::MessageRules rules = {})
        : executor_(interpreter_, std::move(rules), locks_),
          server_(with_free_port(std::move(options)), [this](std::string_view line) {
              {
                  std::scoped_lock lock(mutex_);
                  log_.emplace_back(line);
              }
              logged_.notify_all();
          }) {
        server_.start();
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                server_.run_pending(executor_, 16);
                server_.wait_pending(1ms);
            }
        });
    }
    ~ServerWorld() {
        stop_.store(true);
        thread_.join();
        server_.stop();
    }
    std::uint16_t port() const { return server_.port(); }
    std::vector<std::string> log() {
        std::scoped_lock lock(mutex_);
        return log_;
    }
    bool logged(std::string_view part) {
        for (const auto& line : log())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // Waits until a log line holds `part`, at most until the deadline.
    bool wait_logged(std::string_view part, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return logged_.wait_until(lock, deadline, [&] {
            for (const auto& line : log_)
                if (line.find(part) != std::string::npos) return true;
            return false;
        });
    }

  private:
    static cmd::ServerOptions with_free_port(cmd::ServerOptions options) {
        options.host = "127.0.0.1";
        options.port = 0;
        return options;
    }
    cmd::Interpreter interpreter_;
    cmd::CardLocks locks_;
    cmd::MessageExecutor executor_;
    std::mutex mutex_;
    std::condition_variable logged_;
    std::vector<std::string> log_;
    cmd::InstrumentServer server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string block(const std::vector<std::uint16_t>& samples) {
    const std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    const std::string length = std::to_string(bytes.size());
    return "#" + std::to_string(length.size()) + length + bytes;
}

class InstrumentServer : public ::testing::Test {
  protected:
    InstrumentServer() : sim(kThreeCards) {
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
    EXPECT_TRUE(world.logged("Connection opened: 127.0.0.1:"));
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
    for (int i = 0; i < 500 && !world.logged("Connection closed"); ++i) b.query("*OPC?");
    EXPECT_TRUE(world.logged("Connection closed"));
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
              "-200,\"Execution error;Quorvex_Run returned 200 (card not open)\"");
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
    EXPECT_TRUE(world.logged("Error from 127.0.0.1:"));
    // A long keyword is named cut.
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
    EXPECT_TRUE(world.logged("Connection refused: 127.0.0.1:"));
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
    EXPECT_TRUE(world.logged("4 connections open"));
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

// File names resolve inside the folder only.
TEST(PathConfinement, InsideTheFolderOnly) {
    TempDirectory dir;
    namespace fs = std::filesystem;
    fs::create_directory("inner");
    fs::create_directory("sub");
    write_file("inner/wave.txt", "1\n");
    TempDirectory outside;  // becomes the working directory; return to dir's folder
    write_file(outside.path() / "secret.txt", "secret\n");
    fs::create_symlink(outside.path() / "secret.txt", dir.path() / "inner/out.txt");
    fs::create_symlink(outside.path(), dir.path() / "inner/outdir");
    fs::create_symlink(dir.path() / "inner/wave.txt", dir.path() / "inner/in.txt");
    const auto resolve = cmd::confine_to(dir.path() / "inner");
    struct Row {
        std::string name;
        bool allowed;
    };
    const Row rows[] = {
        {"wave.txt", true},
        {"in.txt", true},
        {"./sub/../wave.txt", true},
        {"missing.txt", true},
        {"/etc/passwd", false},
        {(outside.path() / "secret.txt").string(), false},
        {"../inner/wave.txt", true},
        {"../sub/x.txt", false},
        {"..", false},
        {"out.txt", false},
        {"outdir/secret.txt", false},
        {"", false},
    };
    for (const Row& row : rows) {
        bool allowed = true;
        try {
            resolve(row.name);
        } catch (const cmd::CommandError& error) {
            allowed = false;
            EXPECT_EQ(error.code(), cmd::ErrorCode::FileOpen) << row.name;
            EXPECT_EQ(std::string(error.what()), "Unable to open file \"" + row.name + "\"");
        }
        EXPECT_EQ(allowed, row.allowed) << row.name;
    }
    EXPECT_EQ(resolve("in.txt"), (fs::canonical(dir.path()) / "inner/wave.txt").string());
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
