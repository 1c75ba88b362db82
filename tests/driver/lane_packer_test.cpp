// Lane packing: every packing loop against the plain definition of a lane word, and the layout of a
// lane stream built from one or several sample spans.
#include "driver/lane_packer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using qvx::CardModel;
using qvx::PackKernel;
using qvx::PlaneSlice;

// The generator starts from a given seed, so a failing case gives the same samples on each run.
// The samples fill all 16 bits although a lane takes only bits 0 to 11; a packing loop that lets
// the upper bits spill into a neighbouring nibble therefore shows up.
std::vector<std::uint16_t> random_samples(std::size_t n, unsigned seed) {
    std::vector<std::uint16_t> samples(n);
    std::mt19937 random(seed);
    for (auto& s : samples) s = static_cast<std::uint16_t>(random());  // bits 12-15 random too
    return samples;
}

// The definition: word k holds nibble `shift` of the four samples of the slice, earliest lowest.
std::uint16_t reference_word(const std::vector<std::uint16_t>& samples, CardModel model,
                             PlaneSlice slice, std::size_t k) {
    // A one-channel word covers eight samples and `half` picks the first or last four: for k = 2
    // and half 1 this is 8 * 2 + 4 = 20, so samples 20 to 23.
    const std::size_t first = qvx::samples_per_word(model) * k + 4 * slice.half;
    unsigned word = 0;
    // Samples 0x123, 0x456, 0x789, 0xABC at shift 4 give the nibbles 2, 5, 8, B and so the word
    // 0xB852.
    for (unsigned j = 0; j < 4; ++j)
        word |= ((samples[first + j] >> slice.shift) & 0xFu) << (4 * j);
    return static_cast<std::uint16_t>(word);
}

struct SliceCase {
    CardModel model;
    PlaneSlice slice;
};
// Every lane of both models. A two-channel word uses all four of its samples, so half stays 0 and
// there are three shifts; a one-channel word has two halves, which makes six lanes.
constexpr SliceCase kSlices[] = {
    {CardModel::TwoChannel, {0, 0}}, {CardModel::TwoChannel, {0, 4}},
    {CardModel::TwoChannel, {0, 8}}, {CardModel::OneChannel, {0, 0}},
    {CardModel::OneChannel, {0, 4}}, {CardModel::OneChannel, {0, 8}},
    {CardModel::OneChannel, {1, 0}}, {CardModel::OneChannel, {1, 4}},
    {CardModel::OneChannel, {1, 8}},
};

// The parameter is the packing loop under test, so the test body runs once for each loop named in
// the instantiation below.
class PackKernelTest : public testing::TestWithParam<PackKernel> {};

TEST_P(PackKernelTest, EveryWordMatchesTheDefinition) {
    // The check comes before any packing, so a machine without the instruction set reports a skip
    // and not a failure.
    if (!qvx::pack_kernel_supported(GetParam())) GTEST_SKIP() << "not supported here";
    // Word counts around the vector loops' widths (8 and 16 words) and a long run.
    for (std::size_t words : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 4099u}) {
        for (const SliceCase& c : kSlices) {
            // The sample count is an exact multiple, so no samples are left over here; zero words
            // means an empty input and an empty output.
            const std::size_t n = words * qvx::samples_per_word(c.model);
            const auto samples = random_samples(n, static_cast<unsigned>(words * 31 + n));
            // The output sits one word into a larger buffer to catch any write outside it.
            std::vector<std::uint16_t> buffer(words + 2, 0xDEAD);
            qvx::pack_plane(samples, c.model, c.slice, std::span(buffer).subspan(1, words),
                            GetParam());
            // For zero words the buffer is just these two guard words, so even a single stray
            // store is noticed.
            ASSERT_EQ(buffer.front(), 0xDEAD);
            ASSERT_EQ(buffer.back(), 0xDEAD);
            for (std::size_t k = 0; k < words; ++k) {
                ASSERT_EQ(buffer[1 + k], reference_word(samples, c.model, c.slice, k))
                    << "words " << words << " half " << c.slice.half << " shift " << c.slice.shift
                    << " word " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, PackKernelTest,
                         testing::Values(PackKernel::Portable, PackKernel::Sse2, PackKernel::Avx2),
                         [](const auto& info) {
                             switch (info.param) {
                                 case PackKernel::Sse2:
                                     return "Sse2";
                                 case PackKernel::Avx2:
                                     return "Avx2";
                                 // GoogleTest wants unique names within a suite. Another loop
                                 // added to the values above needs its own case, or it would be
                                 // called Portable a second time.
                                 default:
                                     return "Portable";
                             }
                         });

TEST(PadWord, RepeatsTheNibbleOfThePad) {
    // 2047 is 0x7FF, whose nibbles from the lowest up are F, F and 7; the chosen one fills all
    // four places of the word.
    EXPECT_EQ(qvx::pad_word(2047, 0), 0xFFFF);
    EXPECT_EQ(qvx::pad_word(2047, 4), 0xFFFF);
    EXPECT_EQ(qvx::pad_word(2047, 8), 0x7777);
    EXPECT_EQ(qvx::pad_word(0xF123, 8), 0x1111);  // bits 12-15 of the pad never reach a lane
}

TEST(LaneLayout, LengthsFollowTheSampleCount) {
    EXPECT_EQ(qvx::lane_words(CardModel::TwoChannel, 1024), 512u);
    EXPECT_EQ(qvx::lane_words(CardModel::OneChannel, 1024), 256u);
    // The remainders are the largest possible: 1027 is 256 * 4 + 3 and 1031 is 128 * 8 + 7, and
    // both must round down.
    EXPECT_EQ(qvx::waveform_words(CardModel::TwoChannel, 1027), 256u);
    EXPECT_EQ(qvx::waveform_words(CardModel::OneChannel, 1031), 128u);
}

// Lane streams for sample counts that are whole blocks, whole words only, and not even that (the
// samples after the last whole word are not sent).
TEST(LaneStream, PadsFrameTheWaveformAndTheRestIsZero) {
    struct Case {
        CardModel model;
        PlaneSlice slice;
        std::size_t n;
    };
    // 1030 leaves two samples over and 2061 leaves five. With no samples at all the end pad
    // follows the start pad directly.
    const Case cases[] = {
        {CardModel::TwoChannel, {0, 8}, 1024}, {CardModel::TwoChannel, {0, 0}, 1028},
        {CardModel::TwoChannel, {0, 4}, 1030}, {CardModel::OneChannel, {1, 0}, 2048},
        {CardModel::OneChannel, {0, 8}, 2056}, {CardModel::OneChannel, {1, 4}, 2061},
        {CardModel::TwoChannel, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        const auto samples = random_samples(c.n, static_cast<unsigned>(c.n));
        const std::size_t w = qvx::waveform_words(c.model, c.n);
        // The filler is not zero, so the builder has to write the zero tail itself for the check
        // to pass.
        std::vector<std::uint16_t> lane(qvx::lane_words(c.model, c.n), 0xDEAD);
        qvx::build_lane_stream(samples, c.model, c.slice, 0x0A5C, 0x0F3E, lane);
        // The two pads differ in each of their three lower nibbles (A, 5, C against F, 3, E), so
        // swapping them fails at any shift.
        const auto start = qvx::pad_word(0x0A5C, c.slice.shift);
        const auto end = qvx::pad_word(0x0F3E, c.slice.shift);
        for (std::size_t i = 0; i < lane.size(); ++i) {
            std::uint16_t expected = 0;
            // 14 start pad words, w waveform words, 15 end pad words, then zeros. For n = 1030, w
            // is 257: the waveform fills words 14 to 270 and the end pad 271 to 285.
            if (i < 14) {
                expected = start;
            } else if (i < 14 + w) {
                expected = reference_word(samples, c.model, c.slice, i - 14);
            } else if (i < 29 + w) {
                expected = end;
            }
            ASSERT_EQ(lane[i], expected) << "n " << c.n << " word " << i;
        }
    }
}

// A sequence given in parts of any size packs exactly like the concatenated samples.
TEST(LaneStream, PartsPackLikeTheirConcatenation) {
    for (CardModel model : {CardModel::TwoChannel, CardModel::OneChannel}) {
        // The sizes make words straddle parts: the first takes three samples from one part, passes
        // the empty one and takes its fourth from the next. The total of 1292 fills 323
        // two-channel words exactly but leaves four samples over for one-channel.
        const std::vector<std::size_t> sizes = {3, 0, 61, 1, 1, 1, 200, 5, 7, 1000, 13};
        std::vector<std::vector<std::uint16_t>> parts;
        std::vector<std::uint16_t> whole;
        for (std::size_t size : sizes) {
            // The seed includes the length so far, so the three one-sample parts get different
            // seeds (65, 66, 67) and are not copies by construction.
            parts.push_back(random_samples(size, static_cast<unsigned>(size + whole.size())));
            whole.insert(whole.end(), parts.back().begin(), parts.back().end());
        }
        // The spans are views into `parts`, so they are taken once it has stopped growing, and it
        // must outlive them.
        std::vector<std::span<const std::uint16_t>> spans(parts.begin(), parts.end());
        const qvx::SampleParts seq{spans, whole.size()};
        for (unsigned half = 0; half < (model == CardModel::OneChannel ? 2u : 1u); ++half) {
            for (unsigned shift : {0u, 4u, 8u}) {
                std::vector<std::uint16_t> from_parts(qvx::lane_words(model, whole.size()));
                std::vector<std::uint16_t> from_whole(from_parts.size());
                qvx::build_lane_stream(seq, model, {half, shift}, 1, 2, from_parts);
                // The contiguous form is checked against the definition in the test above, so
                // equality with it is enough here.
                qvx::build_lane_stream(whole, model, {half, shift}, 1, 2, from_whole);
                ASSERT_EQ(from_parts, from_whole) << "half " << half << " shift " << shift;
            }
        }
    }
}

}  // namespace
