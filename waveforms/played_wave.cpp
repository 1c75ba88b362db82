#include "waveforms/played_wave.h"

#include <algorithm>

#include "driver/accessors.h"

namespace qvx::waves {

CodeRange PlayedWave::range(std::int64_t first, std::int64_t end,
                            std::span<const std::uint16_t> samples) const {
    CodeRange result;
    first = std::max(first, timeline_begin());
    end = std::min(end, timeline_end());
    if (first >= end) return result;
    if (first < 0) result.add(start_pad);
    if (end > size()) result.add(end_pad);
    const std::int64_t a = std::max<std::int64_t>(first, 0);
    const std::int64_t b = std::min(end, size());
    if (a < b) {
        result.add(
            pyramid.range(static_cast<std::size_t>(a), static_cast<std::size_t>(b), samples));
    }
    return result;
}

std::optional<int> downloaded_channel(const DownloadRecord& record, bool one_channel) {
    if (one_channel) return 1;
    if (record.channel == 1 || record.channel == 2) return record.channel;
    return std::nullopt;
}

ChannelDownload channel_download(const DownloadRecord& record, bool one_channel) {
    auto wave = std::make_shared<PlayedWave>();
    wave->pad_length = kPadBlocks * (one_channel ? kOneChannelBlock : kTwoChannelBlock);
    wave->start_pad = static_cast<std::uint16_t>(record.start_pad) & kCodeMask;
    wave->end_pad = static_cast<std::uint16_t>(record.end_pad) & kCodeMask;
    wave->single = record.single;
    wave->loop_sequence = record.loop_sequence;

    std::uint64_t total = 0;
    for (const TSegment& segment : record.segments) total += segment.NumSamples;
    auto codes = std::make_shared<std::vector<std::uint16_t>>();
    codes->reserve(total);
    std::int64_t position = 0;
    for (std::size_t i = 0; i < record.segments.size(); ++i) {
        const TSegment& segment = record.segments[i];
        for (const std::uint16_t sample : segment_samples(segment)) {
            codes->push_back(sample & kCodeMask);
        }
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
            mark.loops =
                segment.TrigWait == 1 && i == 0 ? 1 : static_cast<std::uint32_t>(segment.Loops);
        }
        wave->segments.push_back(mark);
        position += mark.length;
    }
    wave->pyramid = WavePyramid(*codes);
    return {std::move(wave), std::move(codes)};
}

std::string segment_label(const SegmentMark& segment, bool single) {
    std::string text = "loops " + std::to_string(segment.loops);
    if (!single && segment.loops == 0) text += "=inf";
    if (segment.trig_wait) text += ", trig wait";
    return text;
}

}  // namespace qvx::waves
