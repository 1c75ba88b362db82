// What one channel of a card plays after a download: a start pad run, the waveform's samples (one
// segment or a sequence), an end pad run. Positions are on the channel's timeline, in samples:
// the waveform's first sample is 0, the start pad takes the positions before it and the end pad
// those after its last sample.
//
// The two-channel card keeps one code list for both channels: a download to one channel leaves
// the other channel's lanes as they were, and that channel then plays its lanes under the new
// code list (played_under).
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

    // What the channel's lanes hold after the waveform, as its download wrote them: the end pad
    // over `end_pad_written` samples, then zeros up to `lanes_written` samples after it. Beyond,
    // the lanes hold what earlier downloads left there.
    std::int64_t end_pad_written = 0;
    std::int64_t lanes_written = 0;
    // Set when the channel plays under the code list of a later download to the other channel
    // (that channel's number): the segments, pads and length are that download's.
    std::optional<int> code_list_from;
    std::int64_t played_length = 0;  // samples between the pads under that code list

    // Samples between the pads.
    std::int64_t size() const {
        return code_list_from ? played_length : static_cast<std::int64_t>(pyramid.size());
    }
    std::int64_t timeline_begin() const { return -pad_length; }
    std::int64_t timeline_end() const { return size() + pad_length; }

    // Codes at timeline positions [first, end), pads included; exact when `samples` holds the
    // waveform's codes, else widened as WavePyramid::range says. Under another download's code
    // list, positions past what the lanes are known to hold add nothing (empty when all are).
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

// The code list a download leaves on its card, without samples: its pads' length and its segments.
PlayedWave code_list_of(const DownloadRecord& record, bool one_channel);

// What a two-channel card's channel plays under the code list of a later download to the other
// channel (`code_list`, from code_list_of; `code_list_channel`: the channel that download wrote):
// its lanes as its own last download (`lanes`) left them, the start
// pad in the first blocks, its samples, end pad and zeros from the first waveform block on, laid
// out in `code_list`'s segments and pads.
std::shared_ptr<const PlayedWave> played_under(const PlayedWave& lanes, const PlayedWave& code_list,
                                               int code_list_channel);

// The band's note for a channel played under the other channel's code list ("" otherwise):
// "plays under CH2's code list", and "; lanes unknown from sample N" when that code list plays
// past what the channel's own download wrote.
std::string code_list_note(const PlayedWave& wave);

// The channel (1 or 2) whose samples a download wrote, or nullopt when it wrote none (a
// two-channel card given another channel number). The one-channel card has channel 1 only.
std::optional<int> downloaded_channel(const DownloadRecord& record, bool one_channel);

// The label of a segment, written at the top of the picture at its start: "loops N" (with "=inf"
// for a sequence's 0), then "trig wait" when it waits for a trigger.
std::string segment_label(const SegmentMark& segment, bool single);

}  // namespace qvx::waves
