// What one channel of a card plays after a download: a start pad run, the waveform's samples (one
// segment or a sequence), an end pad run. Positions are on the channel's timeline, in samples:
// the waveform's first sample is 0, the start pad takes the positions before it and the end pad
// those after its last sample.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cards/download_record.h"
#include "waveforms/wave_pyramid.h"

namespace qvx::waves {

using cards::DownloadRecord;

// Samples per sample block of one channel (the sequencer's unit), and the pad blocks on each side.
inline constexpr std::uint32_t kTwoChannelBlock = 16;
inline constexpr std::uint32_t kOneChannelBlock = 32;
inline constexpr std::uint32_t kPadBlocks = 3;

// Bits of a sample the DAC uses.
inline constexpr std::uint16_t kCodeMask = 0x0FFF;
inline constexpr std::uint16_t kMaxCode = 4095;

struct SegmentMark {
    std::int64_t first = 0;   // timeline position of its first sample
    std::int64_t length = 0;  // samples
    std::uint32_t loops = 0;  // the repeat count the card gets
    bool trig_wait = false;   // waits for a trigger before it plays
};

struct PlayedWave {
    std::int64_t pad_length = 0;  // samples of each pad run
    std::uint16_t start_pad = 0;  // codes
    std::uint16_t end_pad = 0;
    bool single = true;          // one segment (Quorvex_CreateSingleSegment)
    bool loop_sequence = false;  // a sequence that starts again after its last segment
    std::vector<SegmentMark> segments;
    WavePyramid pyramid;  // of the waveform's codes

    std::int64_t size() const { return static_cast<std::int64_t>(pyramid.size()); }
    std::int64_t timeline_begin() const { return -pad_length; }
    std::int64_t timeline_end() const { return size() + pad_length; }

    // Codes at timeline positions [first, end), pads included; exact when `samples` holds the
    // waveform's codes, else widened as WavePyramid::range says.
    CodeRange range(std::int64_t first, std::int64_t end,
                    std::span<const std::uint16_t> samples = {}) const;
};

// A channel's picture data built from a download: the waveform's codes (bits 12 to 15 dropped) and
// what is played around them. `one_channel`: the card is the one-channel model.
struct ChannelDownload {
    std::shared_ptr<const PlayedWave> wave;
    std::shared_ptr<const std::vector<std::uint16_t>> codes;
};
ChannelDownload channel_download(const DownloadRecord& record, bool one_channel);

// The channel (1 or 2) whose samples a download wrote, or nullopt when it wrote none (a
// two-channel card given another channel number). The one-channel card has channel 1 only.
std::optional<int> downloaded_channel(const DownloadRecord& record, bool one_channel);

// The label of a segment, written at the top of the picture at its start: "loops N" (with "=inf"
// for a sequence's 0), then "trig wait" when it waits for a trigger.
std::string segment_label(const SegmentMark& segment, bool single);

}  // namespace qvx::waves
