// No exception leaves an exported function. The allocation functions of this program are replaced
// by ones that refuse requests of at least a given size while armed on the calling thread, so a
// download meets std::bad_alloc where a program short of memory would. The export then returns
// QVX_OUT_OF_MEMORY (or the failure value of a function without a status), the card has been sent
// nothing, and the next call on the same card works as if the failed one had never been made.
//
// The calls under test go through a noexcept shim, as a C or Python caller makes them: an exception
// that reached the caller would end the program (std::terminate) instead of failing an assertion.
//
// Own executable: the replaced operator new applies to the whole program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/registers.h"
#include "driver/segments.h"
#include "sim_cards.h"
#include "wire_transfers.h"

namespace {

// Requests of at least this many bytes fail on this thread (0: none fails), and how many did.
thread_local std::size_t t_fail_from = 0;
thread_local std::size_t t_refused = 0;

// nullptr when refused or when memory is short; built on malloc and free so that the sanitizers
// see every block.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (t_fail_from != 0 && size >= t_fail_from) {
        ++t_refused;
        return nullptr;
    }
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* block = nullptr;
    return posix_memalign(&block, std::max(alignment, sizeof(void*)), size) == 0 ? block : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
    return allocate_or_throw(size, kPlain);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace qvx::test {
namespace {

// Allocations of at least `bytes` bytes fail on this thread while it lives.
class FailAllocations {
  public:
    explicit FailAllocations(std::size_t bytes) {
        t_refused = 0;
        t_fail_from = bytes;
    }
    ~FailAllocations() { t_fail_from = 0; }
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;

    std::size_t refused() const { return t_refused; }
};

// Makes a call as a C caller does: nothing can be thrown through it.
template <typename Call>
auto as_c_caller(const Call& call) noexcept {
    return call();
}

// Cards 1 and 2 two-channel, 3 and 4 one-channel, alike in pairs: the first of each model is the
// card under test, the second gets the same calls without the failure.
constexpr const char* kDevices =
    "Quorvex_E_SN00218_M2,Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16,"
    "Quorvex_Z_ThrxB_SN0316_M16";

std::vector<std::uint16_t> random_samples(std::size_t n, unsigned seed) {
    std::vector<std::uint16_t> samples(n);
    std::mt19937 random(seed);
    for (auto& s : samples) s = static_cast<std::uint16_t>(random());
    return samples;
}

constexpr std::uint16_t kStartPad = 0x123;
constexpr std::uint16_t kEndPad = 0xABC;

// What channel 1's lane memory holds after a download of whole lane words: 14 words of the start
// pad, the 12-bit samples, 15 words of the end pad, zeros.
std::vector<std::uint16_t> expected_memory(const std::vector<std::uint16_t>& samples,
                                           std::size_t per_word) {
    std::vector<std::uint16_t> out(14 * per_word, kStartPad);
    for (std::uint16_t s : samples) out.push_back(s & 0xFFF);
    out.insert(out.end(), 15 * per_word, kEndPad);
    out.resize(samples.size() + 1024, 0);
    return out;
}

std::vector<std::uint16_t> channel1_memory(sim::CardFpga& fpga, std::size_t n) {
    const std::size_t per_word = fpga.memory().samples_per_word();
    return fpga.memory().samples(1, 0, (n + 1024) / per_word);
}

// One download on channel 1: a single segment, or `segments` equal segments of the samples.
struct Download {
    std::uint32_t segments;  // 0: Quorvex_CreateSingleSegment

    // The segment list, made before any allocation is made to fail.
    std::vector<TSegment> list(const std::vector<std::uint16_t>& samples) const {
        std::vector<TSegment> list;
        const auto each = static_cast<std::uint32_t>(samples.size() / std::max(segments, 1u));
        for (std::uint32_t i = 0; i < segments; ++i) {
            list.push_back(
                {reinterpret_cast<std::uintptr_t>(samples.data() + i * each), each, 1, 0});
        }
        return list;
    }

    std::int32_t operator()(std::int32_t card, const std::vector<std::uint16_t>& samples,
                            const std::vector<TSegment>& list) const {
        const auto n = static_cast<std::uint32_t>(samples.size());
        if (segments == 0) {
            return Quorvex_CreateSingleSegment(static_cast<std::uint32_t>(card), 1, n, 1, kStartPad,
                                               kEndPad, samples.data(), 0);
        }
        return Quorvex_CreateSegments(static_cast<std::uint32_t>(card), 1, segments, kStartPad,
                                      kEndPad, list.data(), 0);
    }
    std::int32_t operator()(std::int32_t card, const std::vector<std::uint16_t>& samples) const {
        return (*this)(card, samples, list(samples));
    }
};

struct Case {
    const char* name;
    bool one_channel;
    bool batched;
    Download download;
    std::uint32_t samples;
    std::size_t fail_from;  // requests of this many bytes and more fail during the download
};

// What a card holds: code list, registers, channel 1's memory.
struct CardContents {
    std::vector<std::uint64_t> codes;
    std::vector<std::uint32_t> regs;
    std::vector<std::uint16_t> channel1;
    friend bool operator==(const CardContents&, const CardContents&) = default;
};

CardContents contents(sim::CardFpga& fpga, std::size_t n) {
    CardContents c{fpga.memory().codes(), {}, channel1_memory(fpga, n)};
    for (unsigned reg = 0; reg < 10; ++reg) c.regs.push_back(fpga.reg(reg));
    return c;
}

// A download refused for memory: 104, nothing on the wire, the card as it was; the same download
// once more then puts the samples in the card's memory with the very bytes that a card which never
// saw the failure receives.
TEST(ExportGuard, DownloadOutOfMemoryLeavesTheCardAndTheNextDownloadWorks) {
    const Case cases[] = {
        // The lane frame (100 KiB two-channel, 50 KiB one-channel) is the first request that
        // fails.
        {"single segment, lane frame", false, true, {0}, 200'000, 64 * 1024},
        {"single segment, lane frame, unbatched", false, false, {0}, 200'000, 64 * 1024},
        {"single segment, one-channel lane frame", true, true, {0}, 200'000, 32 * 1024},
        {"sequence, lane frame", false, true, {4}, 200'000, 64 * 1024},
        {"sequence, one-channel lane frame, unbatched", true, false, {5}, 200'000, 32 * 1024},
        // Frames of 32.5 KiB join the collected writes: the frame is taken, the collected writes
        // cannot grow to hold the second lane.
        {"single segment, collected writes", false, true, {0}, 64'000, 48 * 1024},
        {"sequence, collected writes", false, true, {2}, 64'000, 48 * 1024},
        // 1000 segments of one block: the code list (8 KiB) is the first request that fails.
        {"sequence, code list", false, true, {1000}, 16'000, 8000},
        {"sequence, code list, unbatched", false, false, {1000}, 16'000, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCards sim(kDevices);
        set_batching(c.batched);
        const std::int32_t card = c.one_channel ? 3 : 1;
        const std::int32_t reference = card + 1;
        sim::Device& device = sim.device(static_cast<std::size_t>(card - 1));
        sim::Device& reference_device = sim.device(static_cast<std::size_t>(reference - 1));
        sim.open(card, static_cast<std::size_t>(card - 1));
        sim.open(reference, static_cast<std::size_t>(reference - 1));

        // Both cards hold a first waveform.
        const auto first = random_samples(c.samples, 1);
        for (std::int32_t n : {card, reference}) ASSERT_EQ(c.download(n, first), 0);
        const CardContents before = contents(*device.card(), c.samples);
        const RegShadows shadows = card_state(card).reg_shadow;
        device.clear_log();
        // The collected writes and the kept lane frame start from no memory, as in a fresh
        // program.
        card_state(card).pending.bytes.shrink_to_fit();
        card_state(card).lane_buffer = {};

        const auto samples = random_samples(c.samples, 2);
        const auto list = c.download.list(samples);
        std::int32_t status = 0;
        std::size_t refused = 0;
        {
            FailAllocations fail(c.fail_from);
            status = as_c_caller([&] { return c.download(card, samples, list); });
            refused = fail.refused();
        }
        EXPECT_EQ(status, QVX_OUT_OF_MEMORY);
        EXPECT_GT(refused, 0u);
        EXPECT_TRUE(device.log().empty()) << transfers(device).size() << " transfers";
        EXPECT_TRUE(contents(*device.card(), c.samples) == before);
        EXPECT_EQ(card_state(card).reg_shadow, shadows);
        EXPECT_EQ(card_state(card).pending.depth, 0);
        EXPECT_TRUE(card_state(card).pending.bytes.empty());

        // The same download again: the card under test and the reference receive the same bytes,
        // and channel 1 holds the new samples framed by the pads.
        device.clear_log();
        reference_device.clear_log();
        ASSERT_EQ(c.download(card, samples), 0);
        ASSERT_EQ(c.download(reference, samples), 0);
        EXPECT_EQ(transfers(device), transfers(reference_device));
        EXPECT_EQ(channel1_memory(*device.card(), c.samples),
                  expected_memory(samples, device.card()->memory().samples_per_word()));
        EXPECT_TRUE(contents(*device.card(), c.samples) ==
                    contents(*reference_device.card(), c.samples));
    }
}

// A card keeps its working buffers: once it has taken a download of a size, another of that size
// asks for no large block of memory (it would pay for fresh pages each time), so it still works
// where no such block could be had.
TEST(ExportGuard, SecondDownloadTakesNoFreshMemory) {
    const struct {
        const char* name;
        bool one_channel;
        Download download;
    } cases[] = {
        {"single segment", false, {0}},
        {"single segment, one-channel", true, {0}},
        {"sequence", false, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimCards sim(kDevices);
        const std::int32_t card = c.one_channel ? 3 : 1;
        sim::Device& device = sim.device(static_cast<std::size_t>(card - 1));
        sim.open(card, static_cast<std::size_t>(card - 1));
        // The simulated card keeps no copy of each transfer (a real bridge takes the bytes
        // without asking this program for memory); its memory still takes the samples.
        device.set_logging(false);
        // Once each: a full frame goes out on its own, a smaller one joins the collected writes.
        const std::uint32_t sizes[] = {200'000, 100'000};
        for (const std::uint32_t n : sizes) ASSERT_EQ(c.download(card, random_samples(n, 1)), 0);
        for (const std::uint32_t n : sizes) {
            const auto samples = random_samples(n, 2);
            const auto list = c.download.list(samples);
            std::int32_t status = 0;
            std::size_t refused = 0;
            {
                FailAllocations fail(16 * 1024);
                status = as_c_caller([&] { return c.download(card, samples, list); });
                refused = fail.refused();
            }
            EXPECT_EQ(status, 0) << n;
            EXPECT_EQ(refused, 0u) << n;
            // The pads and the samples (the longer waveform before stays behind them).
            const std::size_t per_word = device.card()->memory().samples_per_word();
            const auto expected = expected_memory(samples, per_word);
            const auto held = channel1_memory(*device.card(), n);
            const std::size_t used = n + 29 * per_word;
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + used, held.begin())) << n;
        }
    }
}

// The functions without a status give their documented failure value when an allocation fails
// inside them (every request fails here; the batched writes start from no memory), the status
// functions QVX_OUT_OF_MEMORY. The same call without the failure then gives what it gives on a
// card that never saw the failure, with the same bytes on the wire.
TEST(ExportGuard, EveryFailureValue) {
    const std::vector<std::uint16_t> words(64, 0x5A5);
    const std::uint64_t codes[] = {1, 2, 3};
    struct Row {
        const char* name;
        std::function<double(std::int32_t card)> call;
        double failure;
    };
    const Row rows[] = {
        {"Quorvex_SetClkRate", [](std::int32_t card) { return Quorvex_SetClkRate(card, 1e9); },
         0.0},
        {"Qvx_Set_TRIG_REP_RATE",
         [](std::int32_t card) { return Qvx_Set_TRIG_REP_RATE(card, 50'000.0f); }, 0},
        {"Qvx_SerNum", [](std::int32_t card) { return Qvx_SerNum(card); }, QVX_SERNUM_ERROR},
        {"Qvx_RUN_STATUS", [](std::int32_t card) { return Qvx_RUN_STATUS(card); }, 0},
        {"Quorvex_Run", [](std::int32_t card) { return Quorvex_Run(card, 0); }, QVX_OUT_OF_MEMORY},
        {"Quorvex_Debug", [](std::int32_t card) { return Quorvex_Debug(card, 1); },
         QVX_OUT_OF_MEMORY},
        {"Qvx_EN_TRIG_REP", [](std::int32_t card) { return Qvx_EN_TRIG_REP(card, 1); },
         QVX_OUT_OF_MEMORY},
        {"Quorvex_WriteSegCode",
         [&](std::int32_t card) { return Quorvex_WriteSegCode(card, codes, 2); },
         QVX_OUT_OF_MEMORY},
        {"Quorvex_Write_QDR",
         [&](std::int32_t card) { return Quorvex_Write_QDR(card, words.data(), 64, 0, 1); },
         QVX_OUT_OF_MEMORY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimCards sim(kDevices);
        sim.open(1, 0);
        sim.open(2, 1);
        card_state(1).pending.bytes.shrink_to_fit();
        double result = 0;
        std::size_t refused = 0;
        {
            FailAllocations fail(1);
            result = as_c_caller([&] { return row.call(1); });
            refused = fail.refused();
        }
        EXPECT_GT(refused, 0u);
        EXPECT_EQ(result, row.failure);

        sim.device(0).clear_log();
        const double again = row.call(1);
        const double reference = row.call(2);
        EXPECT_NE(again, row.failure);
        EXPECT_EQ(again, reference);
        EXPECT_EQ(transfers(sim.device(0)), transfers(sim.device(1)));
    }
}

// The first exception in the process is written to standard error as one line naming the
// function and the exception; those after it, from any thread, are not.
TEST(ExportGuardDeathTest, OnlyTheFirstExceptionIsLogged) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing logged yet
    const auto one_line = testing::Truly([](const std::string& err) {
        return std::count(err.begin(), err.end(), '\n') == 1 &&
               err.find("Quorvex_CreateSingleSegment") != std::string::npos &&
               err.find("std::bad_alloc") != std::string::npos;
    });
    EXPECT_EXIT(
        {
            SimCards sim(kDevices);
            sim.open(1, 0);
            sim.open(3, 2);
            const auto samples = random_samples(200'000, 3);
            std::vector<std::thread> threads;
            for (std::int32_t card : {1, 3}) {
                threads.emplace_back([card, &samples] {
                    for (int i = 0; i < 3; ++i) {
                        FailAllocations fail(32 * 1024);
                        const std::int32_t status = as_c_caller([&] {
                            return Quorvex_CreateSingleSegment(static_cast<std::uint32_t>(card), 1,
                                                               200'000, 1, 0, 0, samples.data(), 0);
                        });
                        if (status != QVX_OUT_OF_MEMORY) std::_Exit(2);
                    }
                });
            }
            for (std::thread& t : threads) t.join();
            std::exit(0);
        },
        testing::ExitedWithCode(0), one_line);
}

}  // namespace
}  // namespace qvx::test
