// Packing of 12-bit samples into the nibble planes of the card's sample-memory lanes, and the
// layout of one lane stream (start pad, waveform, end pad, zeros).
//
// A lane stores one 4-bit slice of the samples: one lane word holds the same nibble of four
// consecutive samples, the earliest in bits 0-3. The two-channel card takes every group of four
// samples into its three lanes; the one-channel card splits every group of eight samples into a
// first and a second half of four, each with three lanes of its own.
//
// A lane is built on its own into a buffer that the caller reuses for the next lane, straight from
// the caller's samples (one span or several spans played one after the other); no copy of the
// waveform is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx {

enum class CardModel : std::uint8_t {
    TwoChannel,  // 16 samples per channel and block, 4 samples per lane word
    OneChannel,  // 32 samples per block, 8 samples per lane word (two halves of 4)
};

// Samples consumed by one word of every lane.
constexpr std::size_t samples_per_word(CardModel model) {
    return model == CardModel::TwoChannel ? 4 : 8;
}

// Samples of one sequencer block (four words of every lane).
constexpr std::size_t samples_per_block(CardModel model) {
    return 4 * samples_per_word(model);
}

constexpr std::size_t kStartPadWords = 14;
constexpr std::size_t kEndPadWords = 15;
constexpr std::size_t kLaneExtraSamples = 1024;

// Waveform words W of a lane for n samples; samples past the last whole word are not sent.
constexpr std::size_t waveform_words(CardModel model, std::size_t n) {
    return n / samples_per_word(model);
}

// Length L of a lane stream for n samples.
constexpr std::size_t lane_words(CardModel model, std::size_t n) {
    return (n + kLaneExtraSamples) / samples_per_word(model);
}

// One lane's slice: the nibble (bits shift..shift+3) of the first (half 0) or second (half 1) four
// samples of every group; the two-channel card has only half 0.
struct PlaneSlice {
    unsigned half = 0;
    unsigned shift = 0;  // 0, 4 or 8
};

// The pad value's nibble at shift, repeated in all four positions of a word.
constexpr std::uint16_t pad_word(std::uint16_t pad, unsigned shift) {
    return static_cast<std::uint16_t>(((pad >> shift) & 0xFu) * 0x1111u);
}

// Implementations of the packing loop. The best one the processor supports is used by default;
// the others stay callable so that each can be checked against the plain definition.
enum class PackKernel : std::uint8_t { Portable, Sse2, Avx2 };

bool pack_kernel_supported(PackKernel kernel);
PackKernel best_pack_kernel();

// out[k] = nibble slice.shift of samples[s*k + 4*slice.half + j] in bits 4j..4j+3, j = 0..3,
// s = samples_per_word(model). samples must hold at least s * out.size() samples.
void pack_plane(std::span<const std::uint16_t> samples, CardModel model, PlaneSlice slice,
                std::span<std::uint16_t> out);
void pack_plane(std::span<const std::uint16_t> samples, CardModel model, PlaneSlice slice,
                std::span<std::uint16_t> out, PackKernel kernel);

// The samples of a download: the concatenation of parts, in order. Parts need not hold whole
// lane words; a group of samples may straddle two parts.
struct SampleParts {
    std::span<const std::span<const std::uint16_t>> parts;
    std::size_t total = 0;  // sum of the parts' sizes
};

// Writes the lane stream of slice into lane, which must be lane_words(model, total) words long:
// words 0..13 start pad, 14..13+W waveform, 14+W..28+W end pad, the rest zero.
void build_lane_stream(const SampleParts& samples, CardModel model, PlaneSlice slice,
                       std::uint16_t start_pad, std::uint16_t end_pad,
                       std::span<std::uint16_t> lane, PackKernel kernel = best_pack_kernel());
void build_lane_stream(std::span<const std::uint16_t> samples, CardModel model, PlaneSlice slice,
                       std::uint16_t start_pad, std::uint16_t end_pad,
                       std::span<std::uint16_t> lane, PackKernel kernel = best_pack_kernel());

}  // namespace qvx
