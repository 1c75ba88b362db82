// The download notification under threads: two cards downloaded from two threads while another
// thread installs and removes the observer; the observer sees whole records (its copy of the
// samples equals what was downloaded, its status the driver's) and nothing after its removal.
// Run under ThreadSanitizer in CI, as the other thread tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "cards/download_record.h"
#include "driver/accessors.h"
#include "driver/timing.h"
#include "sim_cards.h"

namespace qvx::test {
namespace {

constexpr int kRounds = 20;

std::vector<std::uint16_t> samples_of(std::int32_t card, int round) {
    std::vector<std::uint16_t> samples(1024);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::uint16_t>(
            (i * 5 + static_cast<std::size_t>(card * 100 + round)) & 0xFFF);
    }
    return samples;
}

TEST(DownloadHookThreads, RecordsArriveWholeFromEveryThread) {
    SimCards sim("Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16");
    set_sleep_function([](unsigned) {});
    ASSERT_EQ(Quorvex_GetNumCards(), 2);
    for (const std::int32_t card : {1, 2}) {
        ASSERT_EQ(Quorvex_Open(card), 0);
        ASSERT_EQ(Quorvex_Initialize(card), 0);
    }

    std::mutex seen_mutex;
    int seen = 0;
    int mismatched = 0;
    const auto observer = [&](const cards::DownloadRecord& record) {
        // The samples are the caller's until the note returns: compare them now.
        const auto* first = reinterpret_cast<const std::uint16_t*>(
            static_cast<std::uintptr_t>(record.segments[0].Samples));
        const std::vector<std::uint16_t> copy(first, first + record.segments[0].NumSamples);
        const std::scoped_lock lock(seen_mutex);
        ++seen;
        const int round = static_cast<int>(record.segments[0].Loops);
        if (copy != samples_of(record.card, round) || record.status != 0) ++mismatched;
    };

    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; !done.load(); ++i) {
            cards::set_download_observer(i % 2 == 0 ? cards::DownloadObserver(observer)
                                                    : cards::DownloadObserver());
            std::this_thread::yield();
        }
    });
    const auto drive = [](std::int32_t card) {
        for (int round = 1; round <= kRounds; ++round) {
            const auto samples = samples_of(card, round);
            const std::int32_t status = Quorvex_CreateSingleSegment(
                static_cast<std::uint32_t>(card), 1, static_cast<std::uint32_t>(samples.size()),
                static_cast<std::uint32_t>(round), 2047, 2047, samples.data(), 1);
            cards::note_single_segment(static_cast<std::uint32_t>(card), 1, samples,
                                       static_cast<std::uint32_t>(round), 2047, 2047, 1, status);
        }
    };
    std::thread one(drive, 1);
    std::thread two(drive, 2);
    one.join();
    two.join();
    done = true;
    toggler.join();

    // Installed for good: every note is seen.
    cards::set_download_observer(observer);
    const int before = seen;
    drive(1);
    cards::set_download_observer({});
    drive(2);  // removed: none is
    EXPECT_EQ(seen, before + kRounds);
    EXPECT_EQ(mismatched, 0);
    EXPECT_FALSE(cards::download_observed());
}

}  // namespace
}  // namespace qvx::test
