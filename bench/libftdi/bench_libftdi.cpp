// The libftdi1 backend's host cost, through the real libftdi1 and the emulated USB bus
// (tests/usb_standin): CPU time per control action and per full lane frame, libusb transfers per
// action, and the share of the wire time the host spends; and ten cards downloading a full lane
// frame at once from ten threads under Linux's 16 MiB usbfs limit, against one card alone.
//
// Wire time is modelled at the bridge's 40 MB/s. The host cost measured here is the driver, the
// backend, libftdi1 and the stand-in bus (which takes the place of libusb's submission work and
// copies each transfer's bytes as usbfs does); the simulated card's own decoding is switched off.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "d2xx/d2xx.h"
#include "d2xx/libftdi_backend.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/timing.h"
#include "driver/usb_transport.h"
#include "sim/simulator.h"
#include "tests/usb_standin/usb_standin.h"

namespace {

constexpr double kBridgeBytesPerSecond = 40e6;
constexpr std::size_t kLaneFrameBytes = 16'777'222;  // the largest single write
constexpr double kUsbTransferSeconds = 125e-6;       // bus turnaround between serial transfers

// One opened, initialised card behind the chosen backend (argument: 1 libftdi1, 0 simulator).
struct Card {
    explicit Card(bool through_libftdi) {
        sim::Simulator::instance().set_trace_path("");
        usb_standin::reset();
        sim::Simulator::instance().configure("Quorvex_E_SN00218_M2");
        if (through_libftdi) {
            d2xx::use_libftdi();
        } else {
            d2xx::use_simulator();
        }
        qvx::reset_state();
        qvx::set_sleep_function([](unsigned) {});
        qvx::set_batching(true);
        Quorvex_GetNumCards();
        Quorvex_Open(1);
        Quorvex_Initialize(1);
        device().set_logging(false);
    }
    ~Card() {
        Quorvex_Close(1);
        qvx::set_sleep_function({});
    }
    sim::Device& device() { return sim::Simulator::instance().device(0); }
};

// CPU time of the whole process (all threads), in seconds.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What the whole process (all threads) has had so far: CPU time, page faults, and the times a
// thread gave up its processor to wait (a lock, an event, the barrier) or had it taken away.
struct Usage {
    double cpu_seconds = 0;
    double page_faults = 0;
    double waits = 0;
    double preemptions = 0;

    static Usage now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
        };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
                static_cast<double>(usage.ru_minflt + usage.ru_majflt),
                static_cast<double>(usage.ru_nvcsw), static_cast<double>(usage.ru_nivcsw)};
    }
    Usage& operator+=(const Usage& other) {
        cpu_seconds += other.cpu_seconds;
        page_faults += other.page_faults;
        waits += other.waits;
        preemptions += other.preemptions;
        return *this;
    }
    friend Usage operator-(const Usage& a, const Usage& b) {
        return {a.cpu_seconds - b.cpu_seconds, a.page_faults - b.page_faults, a.waits - b.waits,
                a.preemptions - b.preemptions};
    }
};

template <typename Action>
void run_action(benchmark::State& state, Action action) {
    const bool libftdi = state.range(0) != 0;
    Card card(libftdi);
    // The simulated card's decoding is not host work: the actions only write, so it is left out.
    card.device().set_discard_writes(true);
    usb_standin::clear_counters();
    const double start = process_cpu_seconds();
    for (auto _ : state) action();
    const double host = process_cpu_seconds() - start;  // CPU time: the host's cost, not its load
    const double n = static_cast<double>(state.iterations());
    if (libftdi) {
        const usb_standin::Counters& c = usb_standin::counters(0);
        state.counters["bulk_out"] = static_cast<double>(c.bulk_out) / n;
        state.counters["bulk_in"] = static_cast<double>(c.bulk_in) / n;
        state.counters["control"] = static_cast<double>(c.control) / n;
        // Bytes at the bridge's rate plus the bus's turnaround per transfer.
        state.counters["wire_us"] =
            1e6 *
            (static_cast<double>(c.bytes_out) / kBridgeBytesPerSecond +
             static_cast<double>(c.bulk_out + c.bulk_in + c.control) * kUsbTransferSeconds) /
            n;
        state.counters["host_pct"] = 100.0 * host / n / (state.counters["wire_us"] / 1e6);
    }
}

void BM_SetClkRate(benchmark::State& state) {
    run_action(state, [] { benchmark::DoNotOptimize(Quorvex_SetClkRate(1, 2.5e9)); });
}
void BM_Run(benchmark::State& state) {
    run_action(state, [] { benchmark::DoNotOptimize(Quorvex_Run(1, 1)); });
}
void BM_SoftTrigger(benchmark::State& state) {
    run_action(state, [] { benchmark::DoNotOptimize(Quorvex_SoftTrigger(1)); });
}

// One full lane frame in one FT_Write: chunked, several transfers in flight.
void BM_LaneFrame(benchmark::State& state) {
    Card card(true);
    card.device().set_discard_writes(true);
    d2xx::FT_HANDLE handle = qvx::card_handle(1);
    std::vector<std::uint8_t> frame(kLaneFrameBytes, 0x5A);
    usb_standin::clear_counters();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        d2xx::DWORD written = 0;
        const auto status =
            d2xx::Write(handle, frame.data(), static_cast<d2xx::DWORD>(frame.size()), &written);
        if (status != d2xx::FT_OK || written != frame.size()) state.SkipWithError("write failed");
    }
    const std::chrono::duration<double> host = std::chrono::steady_clock::now() - start;
    const double n = static_cast<double>(state.iterations());
    const double wire = static_cast<double>(kLaneFrameBytes) / kBridgeBytesPerSecond;
    const double transfers = static_cast<double>(usb_standin::counters(0).bulk_out) / n;
    state.counters["bulk_out"] = transfers;
    state.counters["in_flight"] = static_cast<double>(usb_standin::most_in_flight());
    state.counters["wire_ms"] = 1e3 * wire;
    // With transfers in flight the bus does not wait for the host between them: the frame takes
    // the longer of the wire time and the host time, at most the bridge's rate.
    state.counters["host_pct"] = 100.0 * host.count() / n / wire;
    state.counters["MBps"] =
        static_cast<double>(kLaneFrameBytes) / std::max(wire, host.count() / n) / 1e6;
    // One transfer at a time in libftdi1's default 4 KiB chunks (ftdi_write_data), for comparison.
    const double serial_transfers = static_cast<double>(kLaneFrameBytes) / 4096.0;
    state.counters["serial_4k_MBps"] = static_cast<double>(kLaneFrameBytes) /
                                       (wire + serial_transfers * kUsbTransferSeconds) / 1e6;
}

// n cards, opened and initialised, behind the libftdi1 backend and the emulated bus with Linux's
// default usbfs limit.
struct Cards {
    explicit Cards(int n) : count(n) {
        sim::Simulator::instance().set_trace_path("");
        usb_standin::reset();
        std::string devices;
        for (int i = 0; i < n; ++i)
            devices +=
                (i ? ",Quorvex_E_SN003" : "Quorvex_E_SN003") + std::to_string(10 + i) + "_M2";
        sim::Simulator::instance().configure(devices);
        d2xx::use_libftdi();
        qvx::reset_state();
        qvx::set_sleep_function([](unsigned) {});
        qvx::set_batching(true);
        Quorvex_GetNumCards();
        for (int card = 1; card <= n; ++card) {
            Quorvex_Open(card);
            Quorvex_Initialize(card);
            device(card - 1).set_logging(false);
        }
    }
    ~Cards() {
        for (int card = 1; card <= count; ++card) Quorvex_Close(card);
        qvx::set_sleep_function({});
    }
    sim::Device& device(int i) {
        return sim::Simulator::instance().device(static_cast<std::size_t>(i));
    }
    void decode(bool on) {
        for (int i = 0; i < count; ++i) device(i).set_discard_writes(!on);
    }
    int count;
};

// One thread per card, kept for all rounds: in each round every card downloads its frames, one
// after the other, into lane (0, 0); the rounds begin and end for all cards at once. A raw round
// hands each frame's bytes to FT_Write as they are (the USB path alone, without the driver's
// framing and copy).
class Downloaders {
  public:
    using Job = std::pair<std::int32_t, const std::vector<std::uint16_t>*>;  // card, frame
    Downloaders(const std::vector<std::vector<Job>>& frames, int rounds)
        : frames_(frames),
          statuses_(frames.size()),
          begin_(static_cast<std::ptrdiff_t>(frames.size()) + 1),
          end_(static_cast<std::ptrdiff_t>(frames.size()) + 1) {
        for (std::size_t worker = 0; worker < frames.size(); ++worker) {
            threads_.emplace_back([this, worker, rounds] {
                for (int round = 0; round < rounds; ++round) {
                    begin_.arrive_and_wait();
                    auto& statuses = statuses_[worker];
                    statuses.clear();
                    for (const auto& [number, frame] : frames_[worker]) {
                        const auto size = static_cast<std::uint32_t>(frame->size());
                        if (!raw_) {
                            statuses.push_back(
                                Quorvex_Write_QDR(number, frame->data(), size, 0, 0));
                            continue;
                        }
                        d2xx::DWORD written = 0;
                        const auto status = d2xx::Write(qvx::card_handle(number),
                                                        const_cast<std::uint16_t*>(frame->data()),
                                                        2 * size, &written);
                        statuses.push_back(status == d2xx::FT_OK && written == 2 * size
                                               ? 0
                                               : static_cast<std::int32_t>(status) | 0x100);
                    }
                    end_.arrive_and_wait();
                }
            });
        }
    }
    ~Downloaders() {
        for (auto& thread : threads_) thread.join();
    }
    Downloaders(const Downloaders&) = delete;
    Downloaders& operator=(const Downloaders&) = delete;

    // One round; whether every download returned 0.
    bool round(bool raw) {
        raw_ = raw;  // seen by the workers after the barrier
        begin_.arrive_and_wait();
        end_.arrive_and_wait();
        bool ok = true;
        for (const auto& statuses : statuses_) {
            for (std::int32_t status : statuses) ok = ok && status == 0;
        }
        return ok;
    }

  private:
    std::vector<std::vector<Job>> frames_;
    std::vector<std::vector<std::int32_t>> statuses_;
    bool raw_ = false;
    std::barrier<> begin_;
    std::barrier<> end_;
    std::vector<std::thread> threads_;
};

constexpr int kFrames = 10;  // full lane frames per round

// Ten full lane frames of noise.
std::vector<std::vector<std::uint16_t>> make_frames() {
    constexpr std::size_t kWords = (kLaneFrameBytes - 6) / 2;  // a full lane frame
    std::vector<std::vector<std::uint16_t>> frames(kFrames);
    std::uint32_t x = 2463534242u;
    for (auto& frame : frames) {
        frame.resize(kWords);
        for (auto& word : frame) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            word = static_cast<std::uint16_t>(x);
        }
    }
    return frames;
}

// Card f % n downloads frame f: each card from its own thread, or all from one thread in turn.
std::vector<std::vector<Downloaders::Job>> jobs_for(
    const std::vector<std::vector<std::uint16_t>>& frames, int n, bool one_thread) {
    std::vector<std::vector<Downloaders::Job>> jobs(one_thread ? 1 : static_cast<std::size_t>(n));
    for (int f = 0; f < kFrames; ++f)
        jobs[one_thread ? 0 : static_cast<std::size_t>(f % n)].emplace_back(f % n + 1, &frames[f]);
    return jobs;
}

// Whether each of the first n cards holds in lane (0, 0) the last frame jobs_for gave it.
bool memory_holds(Cards& cards, const std::vector<std::vector<std::uint16_t>>& frames, int n) {
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        const auto& frame = frames[static_cast<std::size_t>(i + (kFrames - 1 - i) / n * n)];
        const auto& lane = cards.device(i).card()->memory().lane(0, 0);
        ok = ok && lane.size() >= frame.size() &&
             std::equal(frame.begin(), frame.end(), lane.begin());
    }
    return ok;
}

// Ten full lane frames per round, under Linux's 16 MiB usbfs limit: one card alone downloading the
// ten in turn, ten cards each downloading one at the same time from ten threads, or the ten cards
// downloading them in turn from one thread (the same buffers without the concurrency).
// Arguments: the number of cards; 1 for raw FT_Write of the frames, 0 through the driver; 1 for
// one thread. Host CPU per byte (all threads) against one card alone; after the
// timed rounds one more with the cards decoding checks every status and every card's memory.
void BM_CardsAtOnce(benchmark::State& state) {
    constexpr int kRounds = 10;
    static double one_card_ns_per_byte[2] = {0, 0};  // by raw
    const int n = static_cast<int>(state.range(0));
    const bool raw = state.range(1) != 0;
    // The driver's 16 MiB frame buffers from the heap, kept once touched: whether glibc maps fresh
    // zeroed pages for them depends on its thresholds and on the thread, not on the transfers.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    Cards cards(n);
    const auto frames = make_frames();
    Downloaders downloaders(jobs_for(frames, n, state.range(2) != 0), kRounds + 2);

    cards.decode(false);
    bool statuses_ok = downloaders.round(raw);  // first touch of every buffer, untimed
    usb_standin::clear_counters();
    Usage used;
    int rounds = 0;
    for (auto _ : state) {
        if (rounds == kRounds) {
            state.SkipWithError("more iterations than rounds");
            break;
        }
        const Usage before = Usage::now();
        statuses_ok = downloaders.round(raw) && statuses_ok;
        used += Usage::now() - before;
        ++rounds;
    }
    const double cpu = used.cpu_seconds;
    const double bytes = rounds * kFrames * static_cast<double>(kLaneFrameBytes);
    const double ns_per_byte = 1e9 * cpu / bytes;
    if (n == 1) one_card_ns_per_byte[raw] = ns_per_byte;
    state.counters["cpu_ns_per_byte"] = ns_per_byte;
    if (n > 1 && one_card_ns_per_byte[raw] > 0)
        state.counters["vs_one_card"] = ns_per_byte / one_card_ns_per_byte[raw];
    // Each frame takes its bridge's wire time; the host's CPU for one frame against it.
    const double wire = static_cast<double>(kLaneFrameBytes) / kBridgeBytesPerSecond;
    state.counters["host_pct"] = 100.0 * cpu / (rounds * kFrames) / wire;
    // Where the host's time might hide besides the copies: fresh pages, and threads that wait or
    // are pushed aside (by each other or by the machine's other load).
    state.counters["faults_per_frame"] = used.page_faults / (rounds * kFrames);
    state.counters["waits_per_frame"] = used.waits / (rounds * kFrames);
    state.counters["preempted_per_frame"] = used.preemptions / (rounds * kFrames);
    state.counters["usbfs_most_MiB"] =
        static_cast<double>(usb_standin::most_usbfs_bytes()) / (1024.0 * 1024.0);
    state.counters["usbfs_refused"] = static_cast<double>(usb_standin::usbfs_refusals());

    // The check goes through the driver, whatever the timed rounds did.
    cards.decode(true);
    statuses_ok = downloaders.round(false) && statuses_ok;
    const bool memory_ok = memory_holds(cards, frames, n);
    state.counters["downloads_ok"] = statuses_ok ? 1 : 0;
    state.counters["memory_ok"] = memory_ok ? 1 : 0;
    if (!statuses_ok || !memory_ok)
        state.SkipWithError("a download failed or a card's memory is wrong");
}

// The same three ways of downloading ten frames, on one set of ten cards, their rounds taking
// turns: card 1 alone, the ten cards in turn from one thread, the ten cards at once from ten
// threads. Whatever else the machine runs meanwhile weighs on the three alike, so their ratios
// hold when one benchmark after another would not. Each timed round follows an untimed one of
// the same way, so that it starts from the caches its own way leaves. Arguments: 1 for raw
// FT_Write of the frames, 0 through the driver; the bridges' wire in MB/s, 0 for a bus that takes
// every transfer at once. With a wire the threads wait for their bridges as they do on real ones
// (each frame then takes its wire time: 400 MB/s, ten times a real bridge, keeps the rounds
// short). At the end a round of each way with the cards decoding checks every status and every
// card's memory.
void BM_CardsTakingTurns(benchmark::State& state) {
    constexpr int kCards = 10;
    const bool raw = state.range(0) != 0;
    const int rounds = static_cast<int>(state.max_iterations);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    Cards cards(kCards);
    usb_standin::set_wire_rate(1e6 * static_cast<double>(state.range(1)));
    const auto frames = make_frames();
    // Each way: its downloaders and what it has used; rounds: the first, two per iteration, the
    // check.
    struct Way {
        Downloaders downloaders;
        int cards;
        Usage used;
        std::size_t others_wakeups = 0;  // threads woken by another card's completion
    };
    Way ways[] = {{Downloaders(jobs_for(frames, 1, true), 2 * rounds + 2), 1, {}},
                  {Downloaders(jobs_for(frames, kCards, true), 2 * rounds + 2), kCards, {}},
                  {Downloaders(jobs_for(frames, kCards, false), 2 * rounds + 2), kCards, {}}};
    cards.decode(false);
    bool statuses_ok = true;
    for (Way& way : ways) statuses_ok = way.downloaders.round(raw) && statuses_ok;
    usb_standin::clear_counters();
    for (auto _ : state) {
        for (Way& way : ways) {
            statuses_ok = way.downloaders.round(raw) && statuses_ok;
            const Usage before = Usage::now();
            const std::size_t wakeups = usb_standin::wakeups_for_others();
            statuses_ok = way.downloaders.round(raw) && statuses_ok;
            way.used += Usage::now() - before;
            way.others_wakeups += usb_standin::wakeups_for_others() - wakeups;
        }
    }
    const double frames_timed = static_cast<double>(state.iterations()) * kFrames;
    const auto ns_per_byte = [&](const Way& way) {
        return 1e9 * way.used.cpu_seconds / (frames_timed * static_cast<double>(kLaneFrameBytes));
    };
    const double alone = ns_per_byte(ways[0]);
    state.counters["alone_ns_per_byte"] = alone;
    state.counters["in_turn_vs_alone"] = ns_per_byte(ways[1]) / alone;
    state.counters["at_once_vs_alone"] = ns_per_byte(ways[2]) / alone;
    state.counters["at_once_waits_per_frame"] = ways[2].used.waits / frames_timed;
    state.counters["at_once_preempted_per_frame"] = ways[2].used.preemptions / frames_timed;
    state.counters["at_once_woken_for_others_per_frame"] =
        static_cast<double>(ways[2].others_wakeups) / frames_timed;
    state.counters["usbfs_most_MiB"] =
        static_cast<double>(usb_standin::most_usbfs_bytes()) / (1024.0 * 1024.0);

    cards.decode(true);
    bool memory_ok = true;
    for (Way& way : ways) {
        statuses_ok = way.downloaders.round(false) && statuses_ok;
        memory_ok = memory_holds(cards, frames, way.cards) && memory_ok;
    }
    state.counters["downloads_ok"] = statuses_ok ? 1 : 0;
    state.counters["memory_ok"] = memory_ok ? 1 : 0;
    if (!statuses_ok || !memory_ok)
        state.SkipWithError("a download failed or a card's memory is wrong");
}

}  // namespace

// Argument: 1 through libftdi1, 0 through the simulator backend (the driver's own cost).
BENCHMARK(BM_SetClkRate)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Run)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoftTrigger)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CardsAtOnce)
    ->Args({1, 0, 0})
    ->Args({10, 0, 1})
    ->Args({10, 0, 0})
    ->Args({1, 1, 0})
    ->Args({10, 1, 1})
    ->Args({10, 1, 0})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CardsTakingTurns)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CardsTakingTurns)
    ->Args({0, 400})
    ->Args({1, 400})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
