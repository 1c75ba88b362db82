// The Qt-free parts of the waveform picture: the min/max pyramid against a plain scan, the view's
// zoom and pan arithmetic, what a download record becomes (pads, codes, segment marks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "waveforms/played_wave.h"
#include "waveforms/wave_pyramid.h"
#include "waveforms/wave_view.h"

namespace qvx::waves {
namespace {

// The plain reference the pyramid is held against. The end is clipped to the sample count, so a
// caller may pass a block boundary beyond the last sample, and an empty span returns the default
// CodeRange.
CodeRange scan(const std::vector<std::uint16_t>& samples, std::size_t first, std::size_t end) {
    CodeRange r;
    for (std::size_t i = first; i < end && i < samples.size(); ++i) r.add(samples[i]);
    return r;
}

// The seed is passed in, so a failing size gives the same codes on the next run. The codes span
// the full 12 bits, 0 to 4095.
std::vector<std::uint16_t> random_codes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> code(0, 4095);
    std::vector<std::uint16_t> samples(n);
    for (auto& s : samples) s = static_cast<std::uint16_t>(code(random));
    return samples;
}

TEST(WavePyramid, AnyRangeEqualsAScanOfTheSamples) {
    // Sizes around the block and level boundaries, a short last block included.
    for (const std::size_t n : {1u, 63u, 64u, 65u, 1000u, 4096u, 4097u, 100'003u}) {
        SCOPED_TRACE(n);
        const auto samples = random_codes(n, static_cast<unsigned>(n));
        const WavePyramid pyramid(samples);
        std::mt19937 random(7);
        // Both bounds are inclusive, so a range may end at n, one past the last sample. Two equal
        // draws test an empty range.
        std::uniform_int_distribution<std::size_t> position(0, n);
        for (int i = 0; i < 400; ++i) {
            std::size_t a = position(random);
            std::size_t b = position(random);
            if (a > b) std::swap(a, b);
            // Handing over the samples lets the partial blocks at both ends be answered exactly.
            // The overload without them, tested further down, widens to whole blocks.
            ASSERT_EQ(pyramid.range(a, b, samples), scan(samples, a, b)) << a << ".." << b;
        }
        EXPECT_EQ(pyramid.range(0, n, samples), scan(samples, 0, n));
        // For n = 1 this position lies past the end as well, and the answer must still be an empty
        // range.
        EXPECT_TRUE(pyramid.range(3, 3, samples).empty());
    }
}

TEST(WavePyramid, WithoutSamplesTheRangeCoversTheWholeBlocksAtItsEnds) {
    const auto samples = random_codes(10'000, 3);
    const WavePyramid pyramid(samples);
    const std::size_t block = WavePyramid::kBaseBlock;
    // The first pair spells out its type because the element type of the list cannot be deduced
    // from the bare braces that follow.
    for (const auto& [a, b] :
         {std::pair<std::size_t, std::size_t>{0, 10'000}, {70, 71}, {65, 640}, {129, 9'999}}) {
        SCOPED_TRACE(a);
        const CodeRange coarse = pyramid.range(a, b);
        // The start is rounded down to a block and the end up. With blocks of 64, 70..71 becomes
        // 64..128, and 129..9999 becomes 128..10048, which scan() clips to the 10,000 samples.
        EXPECT_EQ(coarse, scan(samples, a / block * block, (b + block - 1) / block * block));
    }
}

TEST(WavePyramid, KeepsAboutEightBytesPer64Samples) {
    // 2^24 samples make 262,144 blocks of 64, so the limit is 2,097,152 bytes plus 64 to spare,
    // whatever levels sit above the lowest one.
    const std::vector<std::uint16_t> samples(16'777'216, 2047);
    const WavePyramid pyramid(samples);
    EXPECT_LE(pyramid.memory_bytes(), 16'777'216 / 64 * 8 + 64);
    EXPECT_EQ(pyramid.range(0, samples.size()), (CodeRange{2047, 2047}));
}

TEST(WaveView, ZoomKeepsThePointersSampleAndStaysInsideTheTimeline) {
    const ViewLimits limits{-48, 1000 + 48, 400};  // 1096 samples over 400 columns
    const ViewWindow all = show_all(limits);
    EXPECT_EQ(all, (ViewWindow{-48, 1096.0 / 400}));
    struct Case {
        const char* what;
        ViewWindow view;
        double column;
        double factor;
        // The expected start is the position under the pointer minus column times the new samples
        // per column. In the middle, column 200 shows -48 + 200 * 2.74 = 500; at 1.37 per column
        // the view starts at 500 - 274 = 226, which is -48 + 274. Near the right end, 805 - 10 =
        // 795 would run past 1048, so the view is pushed back to 648.
        ViewWindow expected;
    } const cases[] = {
        {"in at the middle", all, 200, 0.5, {-48 + 274.0, 1096.0 / 800}},
        {"in at the left edge", all, 0, 0.25, {-48, 1096.0 / 1600}},
        {"in at the right edge", all, 400, 0.5, {-48 + 548, 1096.0 / 800}},
        {"out beyond the whole timeline", {100, 1}, 10, 8, all},
        {"out near the left end is held at the start", {-40, 0.5}, 300, 2, {-48, 1}},
        {"out near the right end is held at the end", {800, 0.5}, 10, 2, {1048 - 400, 1}},
        {"in beyond the deepest zoom",
         {0, 1.0 / 16},
         100,
         0.25,
         {100.0 / 16 - 100.0 / 32, 1.0 / 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewWindow zoomed = zoom_at(c.view, limits, c.column, c.factor);
        EXPECT_DOUBLE_EQ(zoomed.first, c.expected.first);
        EXPECT_DOUBLE_EQ(zoomed.per_column, c.expected.per_column);
        // A view touching either end may have been shifted to fit, and then the pointer's sample
        // is allowed to move. Those cases rest on the expected values above.
        if (zoomed.first > limits.begin && zoomed.position_at(limits.columns) < limits.end) {
            // Not held at an end: the sample under the pointer stays there.
            EXPECT_DOUBLE_EQ(zoomed.position_at(c.column), c.view.position_at(c.column));
        }
    }
}

// The new start is the old one minus columns times samples per column: 500 - 10 * 2 = 480. The
// zoom must stay untouched even when the move is cut short at an end.
TEST(WaveView, PanMovesByColumnsUpToBothEnds) {
    const ViewLimits limits{0, 1000, 100};
    struct Case {
        ViewWindow view;
        double columns;
        double first;
    } const cases[] = {
        {{500, 2}, 10, 480},    // dragged right: earlier samples come in
        {{500, 2}, -10, 520},   // dragged left
        {{10, 2}, 50, 0},       // held at the start
        {{700, 2}, -200, 800},  // held at the end: 100 columns of 2 samples end at 1000
        {{0, 10}, 30, 0},       // everything shown: nothing to move
    };
    for (const Case& c : cases) {
        const ViewWindow moved = pan(c.view, limits, c.columns);
        EXPECT_DOUBLE_EQ(moved.first, c.first) << c.view.first << " " << c.columns;
        EXPECT_DOUBLE_EQ(moved.per_column, c.view.per_column);
    }
}

// A span runs from the floor of the column's left edge to one past the floor of its right edge.
// For {-48, 2.5} the right edge is -45.5, whose floor is -46, so the end is -45; truncating toward
// zero would give -44. For {0, 4}, sample 4 belongs to columns 0 and 1 alike.
TEST(WaveView, NeighbouringColumnsShareTheSampleAtTheirEdge) {
    struct Case {
        ViewWindow view;
        int column;
        std::int64_t first, end;
    } const cases[] = {
        {{0, 4}, 0, 0, 5},       {{0, 4}, 1, 4, 9},       {{-48, 2.5}, 0, -48, -45},
        {{10, 0.25}, 0, 10, 11}, {{10, 0.25}, 3, 10, 12}, {{10.5, 1}, 0, 10, 12},
    };
    for (const Case& c : cases) {
        const ColumnSpan span = column_span(c.view, c.column);
        EXPECT_EQ(span.first, c.first);
        EXPECT_EQ(span.end, c.end);
    }
}

// The segment carries the address of the vector's data as an integer and owns nothing, so the
// vector must outlive every read through the segment and must not reallocate before then.
TSegment segment_of(const std::vector<std::uint16_t>& samples, std::uint64_t loops,
                    std::uint64_t trig_wait) {
    return {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(samples.data())),
            samples.size(), loops, trig_wait};
}

TEST(ChannelDownload, KeepsTheTwelveBitCodesThePadsAndTheSegmentsAsTheCardPlaysThem) {
    const std::vector<std::uint16_t> a(64, 0x1ABC);  // bits 12-15 never reach the card
    const std::vector<std::uint16_t> b(32, 100);
    const std::vector<std::uint16_t> c(96, 4095);
    const TSegment list[] = {segment_of(a, 3, 1), segment_of(b, 0, 0), segment_of(c, 5, 1)};
    // Both pads have bits above the twelfth set: 0xF123 must come out as 0x123 and 0x10007 as 7.
    const DownloadRecord record{1, 2, list, false, true, 0xF123, 0x10000 + 7, 0};

    const ChannelDownload two = channel_download(record, false);
    EXPECT_EQ(two.wave->pad_length, 48);
    EXPECT_EQ(two.wave->start_pad, 0x123);
    EXPECT_EQ(two.wave->end_pad, 7);
    ASSERT_EQ(two.codes->size(), 192u);
    EXPECT_EQ((*two.codes)[0], 0xABC);
    ASSERT_EQ(two.wave->segments.size(), 3u);
    // The first segment cannot wait for a trigger: it plays once.
    EXPECT_EQ(two.wave->segments[0].loops, 1u);
    // The list asked for 3 loops and a trigger wait on this segment, so both values are overridden
    // here. The third segment shows that later ones keep theirs.
    EXPECT_FALSE(two.wave->segments[0].trig_wait);
    EXPECT_EQ(two.wave->segments[1].first, 64);
    // Inside a sequence a loop count of 0 is kept and labelled as endless, unlike the single
    // segment in the next test.
    EXPECT_EQ(segment_label(two.wave->segments[1], false), "loops 0=inf");
    EXPECT_EQ(two.wave->segments[2].first, 96);
    EXPECT_EQ(segment_label(two.wave->segments[2], false), "loops 5, trig wait");
    EXPECT_TRUE(two.wave->loop_sequence);

    // The timeline: pads on both sides of the samples.
    EXPECT_EQ(two.wave->range(-48, -47, *two.codes), (CodeRange{0x123, 0x123}));
    // Position -1 is the last start pad code and position 0 the first sample, so the range has to
    // merge the pad with the stored codes.
    EXPECT_EQ(two.wave->range(-1, 1, *two.codes), (CodeRange{0x123, 0xABC}));
    EXPECT_EQ(two.wave->range(64, 96, *two.codes), (CodeRange{100, 100}));
    // The last sample, 4095, is joined with the 48 end pad codes of 7. The timeline stops at 192 +
    // 48 = 240, which is why the next range is empty.
    EXPECT_EQ(two.wave->range(191, 240, *two.codes), (CodeRange{7, 4095}));
    EXPECT_TRUE(two.wave->range(240, 300, *two.codes).empty());

    EXPECT_EQ(channel_download(record, true).wave->pad_length, 96);
}

// Without a sequence, 0 loops turns into 65535, the largest 16-bit count. The trigger wait is kept
// too, although this is the first segment: the override seen above is for sequences.
TEST(ChannelDownload, ASingleSegmentsZeroLoopsIsTheCountTheCardGets) {
    const std::vector<std::uint16_t> samples(16, 5);
    const TSegment one = segment_of(samples, 0, 1);
    const DownloadRecord record{1, 1, {&one, 1}, true, false, 2047, 2047, 0};
    const ChannelDownload download = channel_download(record, false);
    EXPECT_EQ(segment_label(download.wave->segments[0], true), "loops 65535, trig wait");
}

TEST(ChannelDownload, TheChannelWhoseLanesADownloadWrote) {
    DownloadRecord record;
    // With two channels in use, 1 and 2 map to themselves and other numbers have no lanes. In
    // one-channel mode the number is ignored and the answer is 1, even for 7. The first tuple
    // names the type for the braces after it.
    for (const auto& [channel, one_channel, expected] :
         {std::tuple{1, false, std::optional<int>{1}},
          {2, false, 2},
          {3, false, std::nullopt},
          {0, false, std::nullopt},
          {2, true, 1},
          {7, true, 1}}) {
        record.channel = channel;
        EXPECT_EQ(downloaded_channel(record, one_channel), expected) << channel;
    }
}

// The step of 7 has no factor in common with 4096, so the codes repeat after 4096 samples at the
// earliest and a range read from a shifted position tends to show different limits.
std::vector<std::uint16_t> ramp(std::size_t count, std::uint16_t first) {
    std::vector<std::uint16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::uint16_t>((first + 7 * i) % 4096);
    }
    return samples;
}

// Channel 1's lanes (1024 samples, pads 100 and 200) played under the code list of a later
// download to channel 2: a sequence of 512 and 2048 samples with other pads. The card plays
// channel 1's start pad, its samples, its end pad (15 lane words) and the zeros its download
// wrote up to (1024 + 1024) / 4 lane words, in channel 2's segments; nothing is known beyond.
TEST(PlayedUnder, AChannelPlaysItsLanesUnderTheCodeListInForce) {
    const auto one = ramp(1024, 5);
    const TSegment first = segment_of(one, 1, 0);
    const ChannelDownload lanes =
        channel_download(DownloadRecord{1, 1, {&first, 1}, true, false, 100, 200, 0}, false);
    const auto a = ramp(512, 9);
    const auto b = ramp(2048, 11);
    const TSegment list[] = {segment_of(a, 3, 0), segment_of(b, 5, 1)};
    const PlayedWave code_list =
        code_list_of(DownloadRecord{1, 2, list, false, true, 300, 400, 0}, false);

    // The segments and the length come from the code list, 512 + 2048 = 2560 samples, while the
    // codes and both pads come from channel 1's lanes. The timeline then adds 48 on each side.
    const auto played = played_under(*lanes.wave, code_list, 2);
    EXPECT_EQ(played->size(), 2560);
    EXPECT_EQ(played->timeline_begin(), -48);
    EXPECT_EQ(played->timeline_end(), 2608);
    EXPECT_FALSE(played->single);
    EXPECT_TRUE(played->loop_sequence);
    ASSERT_EQ(played->segments.size(), 2u);
    EXPECT_EQ(played->segments[1].first, 512);
    EXPECT_EQ(segment_label(played->segments[1], false), "loops 5, trig wait");
    // The end pad's 15 lane words hold 4 samples each, so it runs from 1024 to 1024 + 60 = 1084.
    // The range 1020..1085 takes in four samples, the whole pad and a single zero, hence its low
    // of 0. An empty expected range stands for codes that are not known, even inside the timeline.
    const struct {
        std::int64_t first, end;
        CodeRange expected;
    } cases[] = {
        {-48, 0, {100, 100}},
        {0, 1024, scan(one, 0, 1024)},
        {1000, 1024, scan(one, 1000, 1024)},
        {1024, 1084, {200, 200}},
        {1084, 1992, {0, 0}},
        {1020, 1085, {0, scan(one, 1020, 1024).hi}},
        {1992, 2608, {}},
        {2500, 2700, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.end);
        // The codes handed over are those of the lanes' own download, since the code list supplies
        // no sample values.
        EXPECT_EQ(played->range(c.first, c.end, *lanes.codes), c.expected);
    }
    EXPECT_EQ(code_list_note(*played),
              "plays under CH2's code list; lanes unknown from sample 1992");
    // The channel's own download draws as before and has no note.
    EXPECT_EQ(lanes.wave->size(), 1024);
    EXPECT_EQ(code_list_note(*lanes.wave), "");
    // Drawn by itself, the channel has an end pad of 48 samples, not the 60 that are played under
    // the other list.
    EXPECT_EQ(lanes.wave->range(1024, 1072, *lanes.codes), (CodeRange{200, 200}));
}

// A shorter code list plays the start of the longer waveform, its end pad blocks included.
TEST(PlayedUnder, AShorterCodeListPlaysTheStartOfALongerWaveform) {
    const auto long_wave = ramp(8192, 3);
    const TSegment whole = segment_of(long_wave, 1, 0);
    const ChannelDownload lanes =
        channel_download(DownloadRecord{1, 2, {&whole, 1}, true, false, 2047, 2047, 0}, false);
    const std::vector<std::uint16_t> shorter(1024, 4000);
    const TSegment one = segment_of(shorter, 0, 0);
    // This list's pads are 0 and its samples 4000, so either value turning up below would mean
    // that codes were taken from the list instead of the lanes.
    const PlayedWave code_list =
        code_list_of(DownloadRecord{1, 1, {&one, 1}, true, false, 0, 0, 0}, false);
    const auto played = played_under(*lanes.wave, code_list, 1);
    EXPECT_EQ(played->size(), 1024);
    EXPECT_EQ(played->range(-48, 0, *lanes.codes), (CodeRange{2047, 2047}));
    // The list ends at 1024 but the lanes hold samples up to 8192, so the stretch of the end pad
    // shows the long waveform's next 48 samples. As the lanes reach beyond the timeline, the note
    // below mentions no unknown part.
    EXPECT_EQ(played->range(1024, 1072, *lanes.codes), scan(long_wave, 1024, 1072));
    EXPECT_TRUE(played->range(1072, 1100, *lanes.codes).empty());  // past the timeline
    EXPECT_EQ(code_list_note(*played), "plays under CH1's code list");
}

}  // namespace
}  // namespace qvx::waves
