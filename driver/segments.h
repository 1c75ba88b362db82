// Segment codes of the card's sequencer and the pieces of a waveform download: the code list, the
// lane order of each model and the block streams to the code port and the lane port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "driver/driver_state.h"
#include "driver/lane_packer.h"
#include "driver/quorvex_api.h"

namespace qvx {

// One 64-bit sequencer instruction.
struct Seg_Code {
    std::uint32_t End_Block = 0;   // bits 0-18: last Sample_Block of the segment
    std::uint32_t Loop_Count = 0;  // bits 19-34: how often the segment is played
    std::uint32_t Link_Count = 0;  // bits 35-50: 1; 0xFFFF loops back; repeats of a waiting next
    bool Trig_Next = false;        // bit 51: the next segment waits for a trigger

    constexpr std::uint64_t encode() const {
        return (std::uint64_t{End_Block} & kEndBlockMask) |
               (std::uint64_t{Loop_Count & 0xFFFFu} << 19) |
               (std::uint64_t{Link_Count & 0xFFFFu} << 35) |
               (std::uint64_t{Trig_Next ? 1u : 0u} << 51);
    }
    static constexpr Seg_Code decode(std::uint64_t code) {
        return {static_cast<std::uint32_t>(code & kEndBlockMask),
                static_cast<std::uint32_t>((code >> 19) & 0xFFFF),
                static_cast<std::uint32_t>((code >> 35) & 0xFFFF), ((code >> 51) & 1) != 0};
    }
    friend constexpr bool operator==(const Seg_Code&, const Seg_Code&) = default;

    static constexpr std::uint64_t kEndBlockMask = 0x7FFFF;
};

// Link_Count of the last code of a looped sequence: the sequencer goes back to the first segment.
constexpr std::uint32_t kLinkToFirst = 0xFFFF;

// The highest block index End_Block can hold.
constexpr std::uint32_t kMaxEndBlock = 0x7FFFF;

// The two codes every list starts with: the start pad, blocks 0 to 2, played once.
constexpr std::uint64_t kStartPadCode = Seg_Code{2, 1, 1, false}.encode();
static_assert(kStartPadCode == 0x0000000800080002);

// The end pad code after a waveform whose last block is last_block - 3.
constexpr std::uint64_t end_pad_code(std::uint32_t last_block) {
    return Seg_Code{last_block, 1, 1, false}.encode();
}

// The start pad takes blocks 0..2, the end pad the three blocks after the waveform.
constexpr std::uint32_t kStartPadBlocks = 3;
constexpr std::uint32_t kEndPadBlocks = 3;

// Largest arguments the downloads accept.
constexpr std::uint32_t kMaxSamplesTwoChannel = 8'388'608;
constexpr std::uint32_t kMaxSamplesOneChannel = 16'777'216;
// The most samples one single-segment download takes on a card of that model.
constexpr std::uint32_t max_single_samples(CardModel model) {
    return model == CardModel::TwoChannel ? kMaxSamplesTwoChannel : kMaxSamplesOneChannel;
}
constexpr std::uint64_t kMaxSequenceSamples = 8'400'001;
constexpr std::uint32_t kMaxSegments = QVX_MAX_SEGMENTS;
constexpr std::uint32_t kMaxLoops = QVX_MAX_LOOPS;
constexpr std::uint32_t kMaxCodesPerBlock = 2047;
constexpr std::uint32_t kMaxLaneWords = 8'388'608;

// Last block of a download (the end pad's last block) of n samples.
constexpr std::uint64_t download_last_block(CardModel model, std::uint64_t n) {
    return n / samples_per_block(model) + kStartPadBlocks - 1 + kEndPadBlocks;
}

// Where a plane goes: the memory bank and lane that store one slice of the samples.
struct LaneTarget {
    PlaneSlice slice;
    std::int32_t bank;
    std::int32_t lane;
};

// The lanes of a download, in the order they are sent: channel 1 or 2 of the two-channel card, or
// the one-channel card (channel ignored). Empty for any other channel of the two-channel card.
std::span<const LaneTarget> download_lanes(CardModel model, std::int32_t channel);

// One lane stream as it goes on the wire: the header of the lane port, the lane words and two
// filler bytes, in one buffer so that the stream is one USB write. Built once per download and
// reused for every lane.
class LaneFrame {
  public:
    // In the card's kept buffer, which grows when it is too small for `words` (caller holds the
    // card's lock for the frame's life).
    LaneFrame(std::size_t words, LaneBuffer& kept);

    std::size_t word_count() const { return words_; }
    std::span<std::uint16_t> words() { return buffer_.subspan(kHeaderWords, words_); }
    std::span<const std::uint8_t> bytes() const;

  private:
    static constexpr std::size_t kHeaderWords = 2;
    std::size_t words_;
    std::span<std::uint16_t> buffer_;
};

// The code stream as it goes on the wire: the header of the code port and the codes, least
// significant byte first, in one buffer so that the stream is one USB write.
class CodeFrame {
  public:
    explicit CodeFrame(std::span<const std::uint64_t> codes);

    std::size_t code_count() const { return codes_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    std::size_t codes_;
    std::vector<std::uint8_t> bytes_;
};

// End_Addr_Reg and one block of codes to the code port; the first failing transfer's status.
std::int32_t write_seg_codes(std::int32_t card, const CodeFrame& frame);

// The writes of one lane stream whose frame holds its words: End_Addr_Reg, bank and lane selection,
// the stream, then no lane selected. Returns the first failing transfer's status.
std::int32_t write_lane_frame(std::int32_t card, const LaneFrame& frame, std::int32_t bank,
                              std::int32_t lane);

}  // namespace qvx
