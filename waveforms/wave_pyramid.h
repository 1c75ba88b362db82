// Min/max pyramid of a waveform's 12-bit codes: the lowest and highest code of every block of
// kBaseBlock samples, then of every two of those blocks, and so on up to one block for the whole
// waveform. Any range of samples is answered from O(log n) blocks plus at most two partial
// blocks read from the samples, so a picture column costs the same at every zoom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qvx::waves {

// Lowest and highest code of a set of samples; empty while lo > hi.
struct CodeRange {
    std::uint16_t lo = 0xFFFF;
    std::uint16_t hi = 0;

    bool empty() const { return lo > hi; }
    void add(std::uint16_t code) {
        if (code < lo) lo = code;
        if (code > hi) hi = code;
    }
    void add(CodeRange other) {
        if (other.lo < lo) lo = other.lo;
        if (other.hi > hi) hi = other.hi;
    }
    friend bool operator==(const CodeRange&, const CodeRange&) = default;
};

class WavePyramid {
  public:
    static constexpr std::size_t kBaseBlock = 64;

    WavePyramid() = default;
    explicit WavePyramid(std::span<const std::uint16_t> samples);

    std::size_t size() const { return size_; }

    // The codes of samples [first, end). With the samples (those the pyramid was built from) the
    // answer is exact; without them (an empty span) the partial blocks at both ends count whole,
    // so the range may be wider than the samples' by up to kBaseBlock - 1 samples on each side.
    CodeRange range(std::size_t first, std::size_t end,
                    std::span<const std::uint16_t> samples = {}) const;

    // Bytes the pyramid holds.
    std::size_t memory_bytes() const;

  private:
    std::size_t size_ = 0;
    std::vector<std::vector<CodeRange>> levels_;  // levels_[k]: blocks of kBaseBlock << k samples
};

}  // namespace qvx::waves
