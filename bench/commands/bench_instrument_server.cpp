// The instrument server on loopback (127.0.0.1 only; every loop bounded in count): the *OPC?
// round trip, 16 clients with 1,000 queries each, and a full-size WAVE (16,777,055 samples, the
// most a simulated one-channel card takes) next to the same download made in-process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/instrument_server.h"
#include "d2xx/d2xx.h"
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
    Server() : executor_(interpreter_, {}), server_(options(), {}) {
        server_.start();
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                server_.run_pending(executor_, 16);
                server_.wait_pending(std::chrono::milliseconds(1));
            }
        });
    }
    ~Server() {
        stop_.store(true);
        thread_.join();
        server_.stop();
    }
    std::uint16_t port() const { return server_.port(); }

  private:
    static cmd::ServerOptions options() {
        cmd::ServerOptions o;
        o.host = "127.0.0.1";
        o.port = 0;
        return o;
    }
    cmd::Interpreter interpreter_;
    cmd::MessageExecutor executor_;
    cmd::InstrumentServer server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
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

void BM_OpcRoundTrip(benchmark::State& state) {
    Server server;
    Client client(server.port());
    std::string reply;
    std::vector<double> micros;
    micros.reserve(200'000);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!client.query("*OPC?\n", reply) || reply != "1") {
            state.SkipWithError("no reply");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_OpcRoundTrip)->Iterations(20'000)->UseRealTime();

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
const std::size_t kFullWave = static_cast<std::size_t>(cmd::largest_single_segment(true));

std::vector<std::uint16_t> wave() {
    std::vector<std::uint16_t> samples(kFullWave);
    for (std::size_t i = 0; i < kFullWave; ++i) samples[i] = static_cast<std::uint16_t>(i % 4096);
    return samples;
}

// The same download without the server: the driver call alone.
void BM_FullWaveInProcess(benchmark::State& state) {
    one_channel_card();
    const auto samples = wave();
    for (auto _ : state) {
        const std::int32_t status = cmd::send_single_segment(1, 1, samples, 0, 2047, 2047, 1);
        if (status != 0) state.SkipWithError("download refused");
        sim::Simulator::instance().device(0).clear_log();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFullWave * 2));
}
BENCHMARK(BM_FullWaveInProcess)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// WAVE over the socket, then *OPC?: the message read, queued, run and answered.
void BM_FullWaveOverSocket(benchmark::State& state) {
    one_channel_card();
    const auto samples = wave();
    const std::string length = std::to_string(kFullWave * 2);
    std::string message = "WAVE 1 1 0 2047 2047 1 #" + std::to_string(length.size()) + length;
    message.append(reinterpret_cast<const char*>(samples.data()), kFullWave * 2);
    message += "\n*OPC?\n";
    Server server;
    Client client(server.port());
    std::string reply;
    for (auto _ : state) {
        if (!client.query(message, reply) || reply != "1") state.SkipWithError("no reply");
        sim::Simulator::instance().device(0).clear_log();
    }
    if (!client.query("SYST:ERR?\n", reply) || reply != "0,\"No error\"")
        state.SkipWithError(("the server reported: " + reply).c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFullWave * 2));
}
BENCHMARK(BM_FullWaveOverSocket)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
