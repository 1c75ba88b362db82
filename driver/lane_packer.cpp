#include "driver/lane_packer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define QVX_PACK_X86 1
#include <immintrin.h>
#else
#define QVX_PACK_X86 0
#endif

namespace qvx {
namespace {

// The plain definition: one word from the four samples at p.
inline std::uint16_t pack_word(const std::uint16_t* p, unsigned shift) {
    const unsigned n0 = (p[0] >> shift) & 0xFu;
    const unsigned n1 = (p[1] >> shift) & 0xFu;
    const unsigned n2 = (p[2] >> shift) & 0xFu;
    const unsigned n3 = (p[3] >> shift) & 0xFu;
    return static_cast<std::uint16_t>(n0 | (n1 << 4) | (n2 << 8) | (n3 << 12));
}

// Words [first, count) of a plane; p points at the slice's first sample, stride samples apart.
// On a little-endian host the four samples of a word are one 64-bit load, and their nibbles meet in
// two bytes with a few shifts.
void pack_portable(const std::uint16_t* p, std::size_t stride, unsigned shift, std::uint16_t* out,
                   std::size_t first, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        for (std::size_t k = first; k < count; ++k) {
            std::uint64_t x;
            std::memcpy(&x, p + stride * k, sizeof x);
            x = (x >> shift) & 0x000F000F000F000Full;  // nibble j at bit 16j
            x |= x >> 12;                              // bytes 0 and 4: two nibbles each
            out[k] = static_cast<std::uint16_t>((x & 0xFFu) | ((x >> 24) & 0xFF00u));
        }
    } else {
        for (std::size_t k = first; k < count; ++k) out[k] = pack_word(p + stride * k, shift);
    }
}

#if QVX_PACK_X86

// Both vector loops share one idea: after a shift and a mask every 16-bit element holds one
// nibble; pmaddwd with weights (1, 16) joins the nibbles of two neighbouring samples into one byte
// per 32-bit element, and two saturating packs (no saturation happens, every value is below 256)
// line those bytes up so that each pair of bytes is one lane word.

// Eight words from 32 consecutive samples, as four vectors of 8 samples.
inline __m128i sse2_pack8(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i count) {
    const __m128i mask = _mm_set1_epi16(0x000F);
    const __m128i weights = _mm_set1_epi32(0x00100001);
    const __m128i d0 = _mm_madd_epi16(_mm_and_si128(_mm_srl_epi16(v0, count), mask), weights);
    const __m128i d1 = _mm_madd_epi16(_mm_and_si128(_mm_srl_epi16(v1, count), mask), weights);
    const __m128i d2 = _mm_madd_epi16(_mm_and_si128(_mm_srl_epi16(v2, count), mask), weights);
    const __m128i d3 = _mm_madd_epi16(_mm_and_si128(_mm_srl_epi16(v3, count), mask), weights);
    return _mm_packus_epi16(_mm_packs_epi32(d0, d1), _mm_packs_epi32(d2, d3));
}

inline __m128i load128(const std::uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Half h of four 8-sample groups held in two vectors: the quadword h of each.
template <unsigned H>
inline __m128i sse2_half(const std::uint16_t* p) {
    const __m128i a = load128(p);
    const __m128i b = load128(p + 8);
    return H == 0 ? _mm_unpacklo_epi64(a, b) : _mm_unpackhi_epi64(a, b);
}

void pack_sse2(const std::uint16_t* samples, CardModel model, PlaneSlice slice, std::uint16_t* out,
               std::size_t words) {
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(slice.shift));
    std::size_t k = 0;
    if (model == CardModel::TwoChannel) {
        for (; k + 8 <= words; k += 8) {
            const std::uint16_t* p = samples + 4 * k;
            const __m128i r =
                sse2_pack8(load128(p), load128(p + 8), load128(p + 16), load128(p + 24), count);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), r);
        }
        pack_portable(samples, 4, slice.shift, out, k, words);
        return;
    }
    if (slice.half == 0) {
        for (; k + 8 <= words; k += 8) {
            const std::uint16_t* p = samples + 8 * k;
            const __m128i r = sse2_pack8(sse2_half<0>(p), sse2_half<0>(p + 16),
                                         sse2_half<0>(p + 32), sse2_half<0>(p + 48), count);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), r);
        }
    } else {
        for (; k + 8 <= words; k += 8) {
            const std::uint16_t* p = samples + 8 * k;
            const __m128i r = sse2_pack8(sse2_half<1>(p), sse2_half<1>(p + 16),
                                         sse2_half<1>(p + 32), sse2_half<1>(p + 48), count);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), r);
        }
    }
    pack_portable(samples + 4 * slice.half, 8, slice.shift, out, k, words);
}

#define QVX_AVX2 __attribute__((target("avx2")))

// Sixteen words from 64 consecutive samples, as four vectors of 16 samples. The packs work within
// 128-bit halves, so the last step puts the eight 4-byte pieces back into sample order.
QVX_AVX2 inline __m256i avx2_pack16(__m256i v0, __m256i v1, __m256i v2, __m256i v3, __m128i count) {
    const __m256i mask = _mm256_set1_epi16(0x000F);
    const __m256i weights = _mm256_set1_epi32(0x00100001);
    const __m256i d0 =
        _mm256_madd_epi16(_mm256_and_si256(_mm256_srl_epi16(v0, count), mask), weights);
    const __m256i d1 =
        _mm256_madd_epi16(_mm256_and_si256(_mm256_srl_epi16(v1, count), mask), weights);
    const __m256i d2 =
        _mm256_madd_epi16(_mm256_and_si256(_mm256_srl_epi16(v2, count), mask), weights);
    const __m256i d3 =
        _mm256_madd_epi16(_mm256_and_si256(_mm256_srl_epi16(v3, count), mask), weights);
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(d0, d1), _mm256_packs_epi32(d2, d3));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

QVX_AVX2 inline __m256i load256(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Half h of four 8-sample groups held in two vectors, in sample order.
template <unsigned H>
QVX_AVX2 inline __m256i avx2_half(const std::uint16_t* p) {
    const __m256i a = load256(p);
    const __m256i b = load256(p + 16);
    const __m256i mixed = H == 0 ? _mm256_unpacklo_epi64(a, b) : _mm256_unpackhi_epi64(a, b);
    return _mm256_permute4x64_epi64(mixed, 0xD8);  // quadwords 0, 2, 1, 3
}

template <unsigned H>
QVX_AVX2 std::size_t avx2_one_channel(const std::uint16_t* samples, std::uint16_t* out,
                                      std::size_t words, __m128i count) {
    std::size_t k = 0;
    for (; k + 16 <= words; k += 16) {
        const std::uint16_t* p = samples + 8 * k;
        const __m256i r = avx2_pack16(avx2_half<H>(p), avx2_half<H>(p + 32), avx2_half<H>(p + 64),
                                      avx2_half<H>(p + 96), count);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), r);
    }
    return k;
}

QVX_AVX2 void pack_avx2(const std::uint16_t* samples, CardModel model, PlaneSlice slice,
                        std::uint16_t* out, std::size_t words) {
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(slice.shift));
    std::size_t k = 0;
    if (model == CardModel::TwoChannel) {
        for (; k + 16 <= words; k += 16) {
            const std::uint16_t* p = samples + 4 * k;
            const __m256i r =
                avx2_pack16(load256(p), load256(p + 16), load256(p + 32), load256(p + 48), count);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), r);
        }
        pack_portable(samples, 4, slice.shift, out, k, words);
        return;
    }
    k = slice.half == 0 ? avx2_one_channel<0>(samples, out, words, count)
                        : avx2_one_channel<1>(samples, out, words, count);
    pack_portable(samples + 4 * slice.half, 8, slice.shift, out, k, words);
}

#endif  // QVX_PACK_X86

}  // namespace

bool pack_kernel_supported(PackKernel kernel) {
    switch (kernel) {
        case PackKernel::Portable:
            return true;
#if QVX_PACK_X86
        case PackKernel::Sse2:
            return true;
        case PackKernel::Avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

PackKernel best_pack_kernel() {
    static const PackKernel best = pack_kernel_supported(PackKernel::Avx2)   ? PackKernel::Avx2
                                   : pack_kernel_supported(PackKernel::Sse2) ? PackKernel::Sse2
                                                                             : PackKernel::Portable;
    return best;
}

void pack_plane(std::span<const std::uint16_t> samples, CardModel model, PlaneSlice slice,
                std::span<std::uint16_t> out) {
    pack_plane(samples, model, slice, out, best_pack_kernel());
}

void pack_plane(std::span<const std::uint16_t> samples, CardModel model, PlaneSlice slice,
                std::span<std::uint16_t> out, PackKernel kernel) {
    const std::size_t stride = samples_per_word(model);
    if (model == CardModel::TwoChannel) slice.half = 0;
    slice.half &= 1u;
    const std::size_t words = std::min(out.size(), samples.size() / stride);
    assert(words == out.size());
    if (!pack_kernel_supported(kernel)) kernel = PackKernel::Portable;
    switch (kernel) {
#if QVX_PACK_X86
        case PackKernel::Avx2:
            pack_avx2(samples.data(), model, slice, out.data(), words);
            return;
        case PackKernel::Sse2:
            pack_sse2(samples.data(), model, slice, out.data(), words);
            return;
#endif
        default:
            pack_portable(samples.data() + 4 * slice.half, stride, slice.shift, out.data(), 0,
                          words);
            return;
    }
}

void build_lane_stream(const SampleParts& samples, CardModel model, PlaneSlice slice,
                       std::uint16_t start_pad, std::uint16_t end_pad,
                       std::span<std::uint16_t> lane, PackKernel kernel) {
    const std::size_t stride = samples_per_word(model);
    const std::size_t w = waveform_words(model, samples.total);
    assert(lane.size() == lane_words(model, samples.total));
    if (lane.size() < kStartPadWords + w + kEndPadWords) {
        std::fill(lane.begin(), lane.end(), std::uint16_t{0});
        return;
    }

    std::fill_n(lane.begin(), kStartPadWords, pad_word(start_pad, slice.shift));

    // Waveform words straight from the parts; a group that straddles two parts is gathered in a
    // few samples of carry.
    const std::span<std::uint16_t> wave = lane.subspan(kStartPadWords, w);
    std::array<std::uint16_t, 8> carry{};
    std::size_t carried = 0;
    std::size_t k = 0;
    for (std::span<const std::uint16_t> part : samples.parts) {
        if (k == w) break;
        if (carried > 0) {
            const std::size_t take = std::min(stride - carried, part.size());
            std::copy_n(part.begin(), take, carry.begin() + carried);
            carried += take;
            part = part.subspan(take);
            if (carried < stride) continue;
            pack_plane(std::span(carry).first(stride), model, slice, wave.subspan(k, 1), kernel);
            ++k;
            carried = 0;
        }
        const std::size_t whole = std::min(part.size() / stride, w - k);
        pack_plane(part.first(whole * stride), model, slice, wave.subspan(k, whole), kernel);
        k += whole;
        const auto rest = part.subspan(whole * stride);
        carried = std::min(rest.size(), stride - 1);
        std::copy_n(rest.begin(), carried, carry.begin());
    }
    // Only reached when the parts hold fewer samples than their stated total.
    std::fill(wave.begin() + static_cast<std::ptrdiff_t>(k), wave.end(), std::uint16_t{0});

    const auto end = lane.subspan(kStartPadWords + w);
    std::fill_n(end.begin(), kEndPadWords, pad_word(end_pad, slice.shift));
    std::fill(end.begin() + kEndPadWords, end.end(), std::uint16_t{0});
}

void build_lane_stream(std::span<const std::uint16_t> samples, CardModel model, PlaneSlice slice,
                       std::uint16_t start_pad, std::uint16_t end_pad,
                       std::span<std::uint16_t> lane, PackKernel kernel) {
    const std::span<const std::uint16_t> one[] = {samples};
    build_lane_stream(SampleParts{one, samples.size()}, model, slice, start_pad, end_pad, lane,
                      kernel);
}

}  // namespace qvx
