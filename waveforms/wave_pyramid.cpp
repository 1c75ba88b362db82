#include "waveforms/wave_pyramid.h"

#include <algorithm>

namespace qvx::waves {
namespace {

// The codes are 12-bit, so the signed 16-bit minimum and maximum (which every x86-64 vector unit
// has) give the same result as the unsigned ones; the loop vectorises.
CodeRange block_range(const std::uint16_t* samples, std::size_t count) {
    std::int16_t lo = 0x7FFF;
    std::int16_t hi = -0x8000;
    for (std::size_t i = 0; i < count; ++i) {
        const auto code = static_cast<std::int16_t>(samples[i]);
        lo = std::min(lo, code);
        hi = std::max(hi, code);
    }
    return {static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(hi)};
}

}  // namespace

WavePyramid::WavePyramid(std::span<const std::uint16_t> samples) : size_(samples.size()) {
    if (size_ == 0) return;
    std::vector<CodeRange> base((size_ + kBaseBlock - 1) / kBaseBlock);
    for (std::size_t b = 0; b < base.size(); ++b) {
        const std::size_t first = b * kBaseBlock;
        base[b] = block_range(samples.data() + first, std::min(kBaseBlock, size_ - first));
    }
    levels_.push_back(std::move(base));
    while (levels_.back().size() > 1) {
        const std::vector<CodeRange>& below = levels_.back();
        std::vector<CodeRange> level((below.size() + 1) / 2);
        for (std::size_t j = 0; j < level.size(); ++j) {
            CodeRange r = below[2 * j];
            if (2 * j + 1 < below.size()) r.add(below[2 * j + 1]);
            level[j] = r;
        }
        levels_.push_back(std::move(level));
    }
}

CodeRange WavePyramid::range(std::size_t first, std::size_t end,
                             std::span<const std::uint16_t> samples) const {
    CodeRange result;
    end = std::min(end, size_);
    if (first >= end) return result;
    const bool exact = samples.size() >= size_;
    const std::size_t blocks = levels_.front().size();
    // Whole blocks [lo, hi) inside the range; the last block may be short and counts as whole when
    // the range reaches the end of the waveform.
    std::size_t lo = 0;
    std::size_t hi = 0;
    if (exact) {
        lo = (first + kBaseBlock - 1) / kBaseBlock;
        hi = end == size_ ? blocks : end / kBaseBlock;
        if (lo >= hi) {
            for (std::size_t i = first; i < end; ++i) result.add(samples[i]);
            return result;
        }
        for (std::size_t i = first; i < lo * kBaseBlock; ++i) result.add(samples[i]);
        for (std::size_t i = std::max(hi * kBaseBlock, lo * kBaseBlock); i < end; ++i) {
            result.add(samples[i]);
        }
    } else {
        lo = first / kBaseBlock;
        hi = (end + kBaseBlock - 1) / kBaseBlock;
    }
    for (std::size_t k = 0; lo < hi; ++k) {
        const std::vector<CodeRange>& level = levels_[k];
        if (lo & 1) result.add(level[lo++]);
        if (hi & 1) result.add(level[--hi]);
        lo >>= 1;
        hi >>= 1;
    }
    return result;
}

std::size_t WavePyramid::memory_bytes() const {
    std::size_t bytes = 0;
    for (const auto& level : levels_) bytes += level.size() * sizeof(CodeRange);
    return bytes;
}

}  // namespace qvx::waves
