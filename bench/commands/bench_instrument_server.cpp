// The instrument server on loopback (127.0.0.1 only; every loop bounded in count): the *OPC?
// round trip beside a bare TCP echo's, a query that runs on a card's queue, 16 clients with 1,000
// queries each, a full-size WAVE (16,777,055 samples, the most a simulated one-channel card takes)
// next to the same download made in-process and to the same bytes sent through loopback to a bare
// receiver, and queries to card 1 while a full-size WAVE goes to card 2.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cards/download_calls.h"
#include "commands/instrument_server.h"
#include "commands/message_reader.h"
#include "d2xx/d2xx.h"
#include "driver/accessors.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "sim/simulator.h"

namespace {

namespace cmd = qvx::cmd;
using Clock = std::chrono::steady_clock;

void one_channel_card() {
    sim::Simulator::instance().set_trace_path("");
    sim::Simulator::instance().configure("Quorvex_Z_ThrxB_SN0316_M16");
    d2xx::use_simulator();
    qvx::reset_state();
    Quorvex_GetNumCards();
    Quorvex_Open(1);
    Quorvex_Initialize(1);
}

class Server {
  public:
    Server() : server_(options(), {}) { server_.start(); }
    ~Server() { server_.stop(); }
    std::uint16_t port() const { return server_.port(); }

  private:
    static cmd::ServerOptions options() {
        cmd::ServerOptions o;
        o.host = "127.0.0.1";
        o.port = 0;
        // Every client here comes from 127.0.0.1: sixteen of them at once.
        o.max_per_peer = 16;
        return o;
    }
    cmd::InstrumentServer server_;
};

class Client {
  public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval wait{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd_ = -1;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool line(std::string& reply) {
        while (true) {
            if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
                reply = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                return true;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool query(std::string_view message, std::string& reply) {
        return send(message) && line(reply);
    }

  private:
    int fd_ = -1;
    std::string pending_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// A bare TCP echo on loopback: one thread, blocking calls, each line sent back as it came. The
// round trip any server on this machine pays at least.
class Echo {
  public:
    Echo() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval wait{10, 0};
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0) return;
            const int one = 1;
            ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            timeval wait{10, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[4096];
            while (true) {
                const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(peer, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
            ::close(peer);
        });
    }
    ~Echo() {
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// "*OPC?" against the bare echo's round trip, one after the other in each iteration.
void BM_OpcRoundTrip(benchmark::State& state) {
    Server server;
    Echo echo;
    std::vector<double> micros, echo_micros;
    {
        Client client(server.port());
        Client to_echo(echo.port());
        std::string reply;
        micros.reserve(200'000);
        echo_micros.reserve(200'000);
        for (auto _ : state) {
            auto start = Clock::now();
            if (!to_echo.query("*OPC?\n", reply) || reply != "*OPC?") {
                state.SkipWithError("no echo");
                break;
            }
            echo_micros.push_back(micros_since(start));
            start = Clock::now();
            if (!client.query("*OPC?\n", reply) || reply != "1") {
                state.SkipWithError("no reply");
                break;
            }
            micros.push_back(micros_since(start));
        }
    }
    const double median = percentile(micros, 0.5), echo_median = percentile(echo_micros, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["echo_median_us"] = echo_median;
    state.counters["ratio_to_echo"] = echo_median > 0 ? median / echo_median : 0;
}
BENCHMARK(BM_OpcRoundTrip)->Iterations(20'000)->UseRealTime();

// A query that runs on a card's queue ("RUN:STAT? 1", which reads the card) against the echo.
void BM_CardQueryRoundTrip(benchmark::State& state) {
    one_channel_card();
    Server server;
    Client client(server.port());
    std::string reply;
    std::vector<double> micros;
    micros.reserve(200'000);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!client.query("RUN:STAT? 1\n", reply) || reply.empty()) {
            state.SkipWithError("no reply");
            break;
        }
        micros.push_back(micros_since(start));
    }
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_CardQueryRoundTrip)->Iterations(20'000)->UseRealTime();

void BM_SixteenClients(benchmark::State& state) {
    constexpr int kClients = 16;
    constexpr int kQueries = 1000;
    Server server;
    std::vector<double> all;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> micros(kClients);
        std::atomic<int> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < kClients; ++c) {
            threads.emplace_back([&, c] {
                Client client(server.port());
                std::string reply;
                micros[c].reserve(kQueries);
                for (int q = 0; q < kQueries; ++q) {
                    const auto sent = Clock::now();
                    if (!client.query("*IDN?\n", reply)) {
                        failures.fetch_add(1);
                        return;
                    }
                    micros[c].push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                }
            });
        }
        for (auto& thread : threads) thread.join();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (failures.load() != 0) state.SkipWithError("a client got no reply");
        for (const auto& m : micros) all.insert(all.end(), m.begin(), m.end());
    }
    state.counters["queries_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p99_us"] = percentile(all, 0.99);
    state.counters["median_us"] = percentile(all, 0.5);
}
BENCHMARK(BM_SixteenClients)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The largest download the one-channel card takes with its pads (16,777,216 samples leave the
// end pad no room: the driver refuses them).
// The card plays whole sequencer blocks only: the largest whole number of them.
const std::size_t kFullWave = static_cast<std::size_t>(qvx::largest_single_download(true) /
                                                       qvx::samples_per_sequencer_block(true) *
                                                       qvx::samples_per_sequencer_block(true));

std::vector<std::uint16_t> wave() {
    std::vector<std::uint16_t> samples(kFullWave);
    for (std::size_t i = 0; i < kFullWave; ++i) samples[i] = static_cast<std::uint16_t>(i % 4096);
    return samples;
}

// `header` with the whole waveform as its block, then "*OPC?": one reply once the download is done.
std::string wave_message(const std::vector<std::uint16_t>& samples,
                         std::string_view header = "WAVE 1 1 0 2047 2047 1 ") {
    const std::string length = std::to_string(samples.size() * 2);
    std::string message = std::string(header) + "#" + std::to_string(length.size()) + length;
    message.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    message += "\n*OPC?\n";
    return message;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same download without the server: the driver call alone.
bool download_in_process(const std::vector<std::uint16_t>& samples) {
    const bool done = qvx::cards::send_single_segment(1, 1, samples, 0, 2047, 2047, 1) == 0;
    sim::Simulator::instance().device(0).clear_log();
    return done;
}

bool download_over_socket(Client& client, const std::string& message) {
    std::string reply;
    const bool done = client.query(message, reply) && reply == "1";
    sim::Simulator::instance().device(0).clear_log();
    return done;
}

// The bytes' own way through loopback, with no server: a receiver that takes them out of the kernel
// in reads of up to 1 MiB, as the server reads a block, keeps none of them and answers "1" after
// the last byte of each message. This is what any receiver of the waveform pays before a download
// can start.
class Sink {
  public:
    explicit Sink(std::size_t message_bytes) : message_bytes_(message_bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Accept and every read give up after 10 s: a client that never comes ends the sink.
        timeval wait{10, 0};
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Sink() {
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    void serve() {
        const int peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0) return;
        const int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval wait{10, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::vector<char> piece(std::size_t{1} << 20);
        // Rounds until the client goes away (each round is one message of known size).
        for (bool open = true; open;) {
            std::size_t left = message_bytes_;
            while (left > 0) {
                const ssize_t n = ::recv(peer, piece.data(), std::min(left, piece.size()), 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                left -= static_cast<std::size_t>(n);
            }
            if (open) open = ::send(peer, "1\n", 2, MSG_NOSIGNAL) == 2;
        }
        ::close(peer);
    }

    std::size_t message_bytes_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A thread of its own that runs one task at a time for the caller, as the server's executor runs
// the downloads: the in-process download is made from the same kind of thread.
class Worker {
  public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::scoped_lock lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    template <typename Task>
    auto run(Task task) {
        decltype(task()) result{};
        std::unique_lock lock(mutex_);
        task_ = [&] { result = task(); };
        wake_.notify_all();
        wake_.wait(lock, [this] { return !task_; });
        return result;
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return quit_ || task_; });
            if (quit_) return;
            task_();
            task_ = nullptr;
            wake_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> task_;
    bool quit_ = false;
    std::thread thread_;
};

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

// Each of the three once per iteration, after a first round of each (fresh pages belong to no
// one's share; the first round's times are reported apart): the in-process download, the bytes
// through loopback alone, and "TRACe:DATA" through the server (its settings: 0 loops, pads 2047,
// triggered, as the in-process download). The server's share is what the server adds to the other
// two: (over the server - through loopback - in-process) / in-process; over_parts_pct the same
// against the sum of the two.
void BM_FullWave(benchmark::State& state) {
    one_channel_card();
    const auto samples = wave();
    const std::string message = wave_message(samples, "TRACe:DATA ");
    Server server;
    Client client(server.port());
    Worker worker;
    {
        std::string reply;
        if (!client.query("TRAC:LOOP 0;PAD:STAR 2047;END 2047;:TRAC:TRIG ON;*OPC?\n", reply) ||
            reply != "1") {
            state.SkipWithError("settings refused");
            return;
        }
    }
    std::vector<double> in_process, transport, over_socket;
    {
        Sink sink(message.size());
        Client to_sink(sink.port());
        std::string reply;
        // The first round of each pays for fresh pages: reported, kept out of the share.
        auto start = Clock::now();
        const bool first_in_process = worker.run([&] { return download_in_process(samples); });
        state.counters["first_in_process_ms"] = since(start);
        start = Clock::now();
        const bool first_over_socket = download_over_socket(client, message);
        state.counters["first_over_socket_ms"] = since(start);
        if (!first_in_process || !first_over_socket || !to_sink.query(message, reply)) {
            state.SkipWithError("first round failed");
            return;
        }
        for (auto _ : state) {
            start = Clock::now();
            if (!worker.run([&] { return download_in_process(samples); }))
                state.SkipWithError("download refused");
            in_process.push_back(since(start));
            start = Clock::now();
            if (!to_sink.query(message, reply)) state.SkipWithError("loopback failed");
            transport.push_back(since(start));
            start = Clock::now();
            if (!download_over_socket(client, message)) state.SkipWithError("no reply");
            over_socket.push_back(since(start));
            state.SetIterationTime(over_socket.back() / 1000);
        }
    }
    std::string reply;
    if (!client.query("SYST:ERR?\n", reply) || reply != "0,\"No error\"")
        state.SkipWithError(("the server reported: " + reply).c_str());
    // The share of each iteration (its three runs met the same machine), then their median.
    std::vector<double> share, over_parts;
    for (std::size_t i = 0; i < over_socket.size(); ++i) {
        const double added = over_socket[i] - transport[i] - in_process[i];
        share.push_back(100 * added / in_process[i]);
        over_parts.push_back(100 * added / (transport[i] + in_process[i]));
    }
    state.counters["in_process_ms"] = median(in_process);
    state.counters["loopback_ms"] = median(transport);
    state.counters["over_socket_ms"] = median(over_socket);
    state.counters["server_share_pct"] = median(share);
    state.counters["over_parts_pct"] = median(over_parts);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFullWave * 2));
}
BENCHMARK(BM_FullWave)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

// A query to card 1 while a full-size WAVE goes to card 2 (its block read and its download made):
// how long each of the queries made meanwhile took.
void BM_QueryDuringDownload(benchmark::State& state) {
    sim::Simulator::instance().set_trace_path("");
    sim::Simulator::instance().configure("Quorvex_Z_ThrxB_SN0316_M16,Quorvex_Z_ThrxB_SN0317_M16");
    d2xx::use_simulator();
    qvx::reset_state();
    Quorvex_GetNumCards();
    for (std::int32_t card = 1; card <= 2; ++card) {
        Quorvex_Open(card);
        Quorvex_Initialize(card);
    }
    sim::Simulator::instance().device(1).set_discard_writes(true);
    const auto samples = wave();
    std::string message = wave_message(samples);
    message.replace(0, 6, "WAVE 2");
    Server server;
    Client loader(server.port()), asker(server.port());
    std::vector<double> micros;
    std::string reply;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        bool loaded = false;
        std::thread load([&] {
            std::string answer;
            loaded = loader.query(message, answer) && answer == "1";
            done = true;
        });
        int asked = 0;
        // Bounded: a full-size download takes well under a minute.
        for (int i = 0; i < 1'000'000 && !done.load(); ++i) {
            const auto start = Clock::now();
            if (!asker.query("RUN:STAT? 1\n", reply) || reply.empty()) {
                state.SkipWithError("no reply from card 1");
                break;
            }
            micros.push_back(micros_since(start));
            ++asked;
        }
        load.join();
        if (!loaded) state.SkipWithError("download to card 2 failed");
        state.counters["queries"] = asked;
    }
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
}
BENCHMARK(BM_QueryDuringDownload)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The reader on hostile lines of `A:` and ` #` (each '#' may start a block): the cost per byte
// stays the same whatever the line's length (the argument), so reading is linear in the bytes.
void BM_ReaderHashLine(benchmark::State& state) {
    std::string line;
    while (line.size() < static_cast<std::size_t>(state.range(0))) line += "A: #";
    line += "\n";
    cmd::MessageReader reader;
    std::size_t events = 0;
    for (auto _ : state) {
        reader.feed({line.data(), line.size()}, [&](cmd::ReadEvent&&) { ++events; });
    }
    benchmark::DoNotOptimize(events);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReaderHashLine)->Arg(4096)->Arg(65'000);

}  // namespace
