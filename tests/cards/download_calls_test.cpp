// The downloads every front end makes: the limits checked before the call against the card's
// model as the driver knows it, the call itself (the samples in the simulated card's memory), and
// the notice each download leaves for the Preview.
#include "cards/download_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/download_record.h"
#include "driver/accessors.h"
#include "tests/driver/sim_cards.h"

namespace qvx::cards {
namespace {

using qvx::test::SimCards;

// Card 1 is the model without Thrx and card 2 the Thrx one, so a test that walks both cards meets
// both sets of limits. Card numbers in driver calls start at 1, while sim.card() and sim.device()
// count from 0.
constexpr const char* kCards = "Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16";

// True when `part` appears in `whole` as one run.
bool holds_run(const std::vector<std::uint16_t>& whole, const std::vector<std::uint16_t>& part) {
    // An empty part counts as found in any whole that has samples, so callers must pass a part
    // with samples for the result to mean something.
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// The factor 37 is odd, so the masked values repeat only after 4096 samples and a shifted or
// swapped block shows up. The mask keeps each value within 0 to 4095: i = 111 gives 4107, which
// wraps to 11.
std::vector<std::uint16_t> ramp(std::size_t n) {
    std::vector<std::uint16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<std::uint16_t>((i * 37) & 0xFFF);
    return samples;
}

// Both cards are opened first because the sample limit is looked up from the model of an open
// card; without that, every sample count would pass.
TEST(DownloadLimits, AreTheDriversForTheCardsModel) {
    SimCards sim(kCards);
    ASSERT_EQ(Quorvex_GetNumCards(), 2);
    ASSERT_EQ(Quorvex_Open(1), 0);
    ASSERT_EQ(Quorvex_Open(2), 0);
    const std::uint64_t two = largest_single_download(false);
    const std::uint64_t one = largest_single_download(true);
    // The two limits must differ, or the table could not show that the card's own model was used:
    // two + 1 samples are refused on card 1 although card 2 would take them.
    ASSERT_GT(one, two);
    struct Case {
        std::uint32_t card;
        std::size_t samples;
        std::uint64_t loops;
        std::optional<std::string> breach;
    };
    // Each limit is inclusive: the limit itself passes and one more is refused with both numbers
    // in the text. A breach of nullopt means the check lets the call through, which also holds for
    // card 11, a number outside the valid range.
    const Case cases[] = {
        {1, two, QVX_MAX_LOOPS, std::nullopt},
        {1, two + 1, 0,
         std::to_string(two + 1) + " samples, at most " + std::to_string(two) + " on this card"},
        {1, 64, QVX_MAX_LOOPS + 1, "65536 loops, at most 65535"},
        {2, one, 0, std::nullopt},
        {2, one + 1, 0,
         std::to_string(one + 1) + " samples, at most " + std::to_string(one) + " on this card"},
        // A card that is not open: only the loop count is known; the driver answers the rest.
        {3, one + 1, 0, std::nullopt},
        {11, one + 1, 0, std::nullopt},
        {3, 64, QVX_MAX_LOOPS + 1, "65536 loops, at most 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.card) + " " + std::to_string(c.samples));
        const LimitCheck check = check_single_segment(c.card, c.samples, c.loops);
        // This must stop the test on a mismatch, because the next step reads both optionals and
        // c.breach may be empty.
        ASSERT_EQ(check.has_value(), c.breach.has_value());
        if (check) {
            EXPECT_EQ(check->detail, *c.breach);
        }
    }

    EXPECT_FALSE(check_segments(1, QVX_MAX_SEGMENTS, largest_sequence(false)));
    // The total is 0 samples here, so only the segment count can be what is refused.
    EXPECT_EQ(check_segments(1, QVX_MAX_SEGMENTS + 1, 0)->detail, "1001 segments, at most 1000");
    EXPECT_TRUE(check_segments(1, 2, largest_sequence(false) + 1));
    EXPECT_FALSE(check_segments(2, 2, largest_sequence(true)));
    EXPECT_FALSE(check_segment_loops(0));
    EXPECT_FALSE(check_segment_loops(QVX_MAX_LOOPS));
    // A negative count is refused with the same text as one that is too high, naming only the
    // upper limit.
    EXPECT_EQ(check_segment_loops(-1)->detail, "-1 loops, at most 65535");
}

// What the checks let through, the driver takes; one block more it refuses with nothing sent.
TEST(DownloadLimits, TheLargestDownloadIsTheDriversLargest) {
    SimCards sim(kCards);
    ASSERT_EQ(Quorvex_GetNumCards(), 2);
    for (const std::uint32_t card : {1u, 2u}) {
        ASSERT_EQ(Quorvex_Open(static_cast<std::int32_t>(card)), 0);
        const bool thrx = Is_Thrx_Card(static_cast<std::int32_t>(card));
        const std::uint64_t most = largest_single_download(thrx);
        const std::uint64_t block = samples_per_sequencer_block(thrx);
        // The buffer is one block longer than the limit, so even the refused call points at real
        // memory for every sample it announces.
        const std::vector<std::uint16_t> samples(most + block, 2047);
        // Opening the card may leave entries in the log; they are dropped so that an empty log
        // after the refused call proves that this call sent nothing.
        sim.device(card - 1).clear_log();
        // The excess is a whole block, so the count leaves the same remainder per block as the
        // accepted one and only the size separates the two calls.
        EXPECT_EQ(Quorvex_CreateSingleSegment(card, 1, static_cast<std::uint32_t>(most + block), 0,
                                              0, 0, samples.data(), 0),
                  QVX_BAD_ARGUMENT);
        EXPECT_TRUE(sim.device(card - 1).log().empty()) << card;
        EXPECT_EQ(send_single_segment(card, 1, std::span(samples).first(most), 0, 0, 0, 0), 0);
    }
}

TEST(DownloadCalls, SamplesReachTheCardAndEachDownloadIsNotedWithItsStatus) {
    SimCards sim(kCards);
    ASSERT_EQ(Quorvex_GetNumCards(), 2);
    ASSERT_EQ(Quorvex_Open(1), 0);
    std::vector<DownloadRecord> seen;
    std::vector<std::vector<std::uint16_t>> copies;
    // The observer runs inside each send call and writes to the two local vectors, so it has to be
    // removed before they go out of scope.
    set_download_observer([&](const DownloadRecord& record) {
        seen.push_back(record);
        // One new entry per record keeps copies[i] in step with seen[i]. The samples are copied
        // here because a record's segments are valid only during the note; afterwards the test
        // reads just their number.
        copies.emplace_back();
        for (const TSegment& segment : record.segments) {
            const auto samples = segment_samples(segment);
            copies.back().insert(copies.back().end(), samples.begin(), samples.end());
        }
    });
    const auto a = ramp(256);
    const auto b = ramp(512);
    EXPECT_EQ(send_single_segment(1, 2, a, 7, 100, 200, 1), 0);
    // The segments point into a and b, so both vectors must stay alive and unchanged until the
    // call returns.
    const TSegment list[] = {make_segment(a, 3, 0), make_segment(b, 1, 1)};
    EXPECT_EQ(send_segments(1, 1, list, 5, 6, true), 0);
    // The list has only two cards, so card 3 can never be open. The download fails, yet it must
    // still be noted, with the status the caller gets.
    EXPECT_EQ(send_single_segment(3, 1, a, 0, 0, 0, 0), QVX_CARD_NOT_OPEN);
    set_download_observer({});

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].single);
    EXPECT_EQ(seen[0].channel, 2);
    EXPECT_EQ(seen[0].segments.size(), 1u);
    EXPECT_EQ(copies[0], a);
    EXPECT_FALSE(seen[1].single);
    EXPECT_TRUE(seen[1].loop_sequence);
    EXPECT_EQ(seen[1].start_pad, 5);
    std::vector<std::uint16_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(copies[1], both);
    EXPECT_EQ(seen[2].card, 3);
    EXPECT_EQ(seen[2].status, QVX_CARD_NOT_OPEN);

    // The sequence is what the card holds now: channel 1 has both segments in one run.
    const auto& memory = sim.card(0).memory();
    // The run is 256 + 512 = 768 samples and fits in the 1024 read back. Searching for it leaves
    // open where in that stretch it begins, but demands that the second segment follows the first
    // without a gap.
    EXPECT_TRUE(holds_run(memory.samples(1, 0, 1024), both));
}

TEST(DownloadNotification, ReachesTheObserverUntilItIsRemoved) {
    std::vector<DownloadRecord> seen;
    std::vector<std::uint16_t> copy;
    TSegment segment{};
    const std::vector<std::uint16_t> samples{1, 2, 3};
    note_single_segment(1, 1, samples, 0, 0, 0, 0, 0);  // nobody listens: nothing happens
    EXPECT_FALSE(download_observed());
    set_download_observer([&](const DownloadRecord& record) {
        seen.push_back(record);
        // The record's segments live only while the note runs: copied now.
        segment = record.segments[0];
        const auto noted = segment_samples(record.segments[0]);
        copy.assign(noted.begin(), noted.end());
    });
    // The numbers all differ, so two swapped fields would show: 9 loops, start pad 10, end pad 11,
    // trigger wait 1, status 200.
    note_single_segment(4, 2, samples, 9, 10, 11, 1, 200);
    set_download_observer({});
    // Sent after the removal and for another card: if it still reached the observer, seen would
    // hold two records.
    note_single_segment(5, 1, samples, 0, 0, 0, 0, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].card, 4);
    EXPECT_EQ(seen[0].channel, 2);
    EXPECT_EQ(seen[0].start_pad, 10);
    EXPECT_EQ(seen[0].end_pad, 11);
    EXPECT_EQ(seen[0].status, 200);
    EXPECT_TRUE(seen[0].single);
    // The copied segment's own fields are plain values and stay readable after the note.
    EXPECT_EQ(segment.Loops, 9u);
    EXPECT_EQ(segment.TrigWait, 1u);
    EXPECT_EQ(copy, samples);
    EXPECT_FALSE(download_observed());
}

TEST(SegmentRecord, PointsAtTheCallersSamples) {
    const std::vector<std::uint16_t> samples(48, 9);
    const TSegment segment = make_segment(samples, 65535, 1);
    EXPECT_EQ(segment.NumSamples, 48u);
    EXPECT_EQ(segment.Loops, 65535u);
    EXPECT_EQ(segment.TrigWait, 1u);
    const auto back = segment_samples(segment);
    // Equal addresses prove that neither direction copies the samples, so a segment must not
    // outlive the vector it was made from.
    EXPECT_EQ(back.data(), samples.data());
    EXPECT_EQ(back.size(), samples.size());
}

}  // namespace
}  // namespace qvx::cards
