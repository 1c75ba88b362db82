/*
 * Rebuilds from a download record what a channel plays: the segments with their loops and trigger
 * waits, and the samples as masked codes summarised in a pyramid. channel_download builds on
 * code_list_of and adds the pyramid and the lane lengths; played_under then joins one wave's lanes
 * with another's code list. Position 0 is the first sample, negative positions lie in the start
 * pad, and setting code_list_from changes how range treats what follows the samples.
 */
#include "waveforms/played_wave.h"

#include <algorithm>

#include "driver/accessors.h"

namespace qvx::waves {
namespace {

// Lane words of the pads around a download's waveform.
constexpr std::int64_t kStartPadWords = 14;
constexpr std::int64_t kEndPadWords = 15;

}  // namespace

CodeRange PlayedWave::range(std::int64_t first, std::int64_t end,
                            std::span<const std::uint16_t> samples) const {
    // Stays empty when nothing of [first, end) lies on the timeline.
    CodeRange result;
    first = std::max(first, timeline_begin());
    end = std::min(end, timeline_end());
    if (first >= end) return result;
    if (first < 0) result.add(start_pad);
    const auto written = static_cast<std::int64_t>(pyramid.size());
    const std::int64_t a = std::max<std::int64_t>(first, 0);
    const std::int64_t b = std::min(end, written);
    if (a < b) {
        result.add(
            pyramid.range(static_cast<std::size_t>(a), static_cast<std::size_t>(b), samples));
    }
    // Under its own code list, all that follows the waveform is end pad.
    if (!code_list_from) {
        if (end > size()) result.add(end_pad);
        return result;
    }
    // The lanes after the samples: end pad, zeros, then unknown.
    const std::int64_t after = std::max(first, written);
    // With 8000 samples in one-channel mode, the end pad covers 8000 to 8119 and zeros 8120 to
    // 8911. Positions from 8912 on add nothing to the result.
    if (after < std::min(end, written + end_pad_written)) result.add(end_pad);
    if (std::max(after, written + end_pad_written) < std::min(end, written + lanes_written)) {
        result.add(std::uint16_t{0});
    }
    return result;
}

// In one-channel mode the record's channel is ignored; otherwise only 1 and 2 name a channel.
std::optional<int> downloaded_channel(const DownloadRecord& record, bool one_channel) {
    if (one_channel) return 1;
    if (record.channel == 1 || record.channel == 2) return record.channel;
    return std::nullopt;
}

// Fills in the code list and pads only; pyramid and lane lengths are left to channel_download.
PlayedWave code_list_of(const DownloadRecord& record, bool one_channel) {
    PlayedWave wave;
    wave.pad_length = kPadBlocks * (one_channel ? kOneChannelBlock : kTwoChannelBlock);
    wave.start_pad = static_cast<std::uint16_t>(record.start_pad) & kCodeMask;
    wave.end_pad = static_cast<std::uint16_t>(record.end_pad) & kCodeMask;
    wave.single = record.single;
    wave.loop_sequence = record.loop_sequence;
    std::int64_t position = 0;
    for (std::size_t i = 0; i < record.segments.size(); ++i) {
        const TSegment& segment = record.segments[i];
        SegmentMark mark;
        mark.first = position;
        mark.length = static_cast<std::int64_t>(segment.NumSamples);
        if (record.single) {
            // The driver sends a count of 0 as the largest count; the trigger mode makes the card
            // wait.
            mark.loops =
                segment.Loops == 0 ? QVX_MAX_LOOPS : static_cast<std::uint32_t>(segment.Loops);
            mark.trig_wait = segment.TrigWait == 1;
        } else {
            // The first segment follows the start pad, whose code never carries the trigger
            // wait: a TrigWait there only makes the segment play once.
            mark.trig_wait = segment.TrigWait == 1 && i > 0;
            // Other segments keep a count of 0, which segment_label shows as "=inf".
            mark.loops =
                segment.TrigWait == 1 && i == 0 ? 1 : static_cast<std::uint32_t>(segment.Loops);
        }
        wave.segments.push_back(mark);
        position += mark.length;
    }
    wave.played_length = position;
    return wave;
}

ChannelDownload channel_download(const DownloadRecord& record, bool one_channel) {
    auto wave = std::make_shared<PlayedWave>(code_list_of(record, one_channel));
    auto codes = std::make_shared<std::vector<std::uint16_t>>();
    codes->reserve(static_cast<std::size_t>(wave->played_length));
    for (const TSegment& segment : record.segments) {
        // Masked before the pyramid is built, so that it and the returned codes agree.
        for (const std::uint16_t sample : segment_samples(segment)) {
            codes->push_back(sample & kCodeMask);
        }
    }
    wave->pyramid = WavePyramid(*codes);
    // Each lane stream: 14 words of start pad, the waveform's words, 15 words of end pad, zeros
    // up to (samples + 1024) / (samples per word) words.
    const std::int64_t per_word = one_channel ? 8 : 4;
    const auto samples = static_cast<std::int64_t>(codes->size());
    wave->end_pad_written = kEndPadWords * per_word;
    // Counted from the end of the samples: 8000 samples at 8 per word give 8 * (9024 / 8 - 14) -
    // 8000 = 912.
    wave->lanes_written = std::max(
        per_word * ((samples + 1024) / per_word - kStartPadWords) - samples, wave->end_pad_written);
    return {std::move(wave), std::move(codes)};
}

std::shared_ptr<const PlayedWave> played_under(const PlayedWave& lanes, const PlayedWave& code_list,
                                               int code_list_channel) {
    // Starts as a copy of the code list's wave, keeping its segments and loop settings, then takes
    // pads, pyramid and lane lengths from `lanes`. Neither input changes.
    auto wave = std::make_shared<PlayedWave>(code_list);
    wave->start_pad = lanes.start_pad;
    wave->end_pad = lanes.end_pad;
    wave->pyramid = lanes.pyramid;
    wave->end_pad_written = lanes.end_pad_written;
    wave->lanes_written = lanes.lanes_written;
    wave->played_length = code_list.played_length;
    wave->code_list_from = code_list_channel;
    return wave;
}

std::string code_list_note(const PlayedWave& wave) {
    if (!wave.code_list_from) return {};
    std::string note = "plays under CH" + std::to_string(*wave.code_list_from) + "'s code list";
    // The same end of the known lanes that range uses.
    const std::int64_t known = static_cast<std::int64_t>(wave.pyramid.size()) + wave.lanes_written;
    if (wave.timeline_end() > known) {
        note += "; lanes unknown from sample " + std::to_string(known);
    }
    return note;
}

std::string segment_label(const SegmentMark& segment, bool single) {
    std::string text = "loops " + std::to_string(segment.loops);
    // Outside single mode a count of 0 means endless; code_list_of has already replaced it in
    // single mode.
    if (!single && segment.loops == 0) text += "=inf";
    if (segment.trig_wait) text += ", trig wait";
    return text;
}

}  // namespace qvx::waves
