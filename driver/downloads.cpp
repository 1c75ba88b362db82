// Waveform downloads: one segment, or a sequence of segments sharing one start and one end pad.
// A download replaces the card's code list and segment registers and writes the lanes of the
// chosen channel (every lane on the one-channel card). A download builds its code frame and lane
// frame before it sends anything: when memory runs out, the card has been sent nothing.
#include <cstdint>
#include <span>
#include <vector>

#include "driver/accessors.h"
#include "driver/api_guard.h"
#include "driver/driver_state.h"
#include "driver/lane_packer.h"
#include "driver/quorvex_api.h"
#include "driver/registers.h"
#include "driver/segments.h"
#include "driver/transaction.h"
#include "driver/usb_transport.h"

using namespace qvx;

namespace {

// The model of the card as read when it was opened (caller holds the card's lock).
CardModel card_model(std::int64_t card) {
    return card_state(card).is_thrx ? CardModel::OneChannel : CardModel::TwoChannel;
}

// A channel the card has: 1 or 2 on the two-channel card. The one-channel card writes its one
// channel whatever the number says.
bool channel_exists(CardModel model, std::int32_t channel) {
    return !download_lanes(model, channel).empty();
}

// Fewer samples than one sequencer block would make a segment of no block at all.
bool shorter_than_a_block(CardModel model, std::uint64_t n) {
    return n < samples_per_block(model);
}

// Last_QDR_CNT, the first code's registers, and the code list.
std::int32_t send_codes(std::int32_t card, const CodeFrame& codes, std::uint32_t last_block) {
    FirstError first;
    first(write_reg(card, Last_QDR_CNT, last_block));
    first(write_reg(card, kSEG_CODE_L, static_cast<std::uint32_t>(kStartPadCode)));
    first(write_reg(card, kSEG_CODE_U, static_cast<std::uint32_t>(kStartPadCode >> 32)));
    first(write_seg_codes(card, codes));
    return first.value();
}

// Every lane of the channel, built one after the other in the one frame, which holds
// lane_words(model, samples.total) words.
std::int32_t send_lanes(std::int32_t card, CardModel model, std::int32_t channel,
                        const SampleParts& samples, std::int32_t start_pad, std::int32_t end_pad,
                        LaneFrame& frame) {
    FirstError first;
    for (const LaneTarget& target : download_lanes(model, channel)) {
        build_lane_stream(samples, model, target.slice, static_cast<std::uint16_t>(start_pad),
                          static_cast<std::uint16_t>(end_pad), frame.words());
        first(write_lane_frame(card, frame, target.bank, target.lane));
    }
    return first.value();
}

}  // namespace

extern "C" {

QVX_API int32_t Quorvex_CreateSingleSegment(uint32_t card, int32_t channel, uint32_t num_samples,
                                            uint32_t loops, int32_t start_pad, int32_t end_pad,
                                            const uint16_t* samples, int32_t triggered) {
    return guard_status(__func__, [&] {
        if (!valid_card_number(card)) return std::int32_t{QVX_BAD_CARD_NUMBER};
        CardLock lock(card);
        const CardModel model = card_model(card);
        if (shorter_than_a_block(model, num_samples) || num_samples > max_single_samples(model) ||
            samples == nullptr || loops > kMaxLoops ||
            download_last_block(model, num_samples) > kMaxEndBlock ||
            !channel_exists(model, channel)) {
            return std::int32_t{QVX_BAD_ARGUMENT};
        }
        const auto card_number = static_cast<std::int32_t>(card);
        if (const std::int32_t status = card_open_status(card_number)) return status;

        const std::uint32_t loop_count = loops == 0 ? kMaxLoops : loops;  // 0: play without end
        const auto n = static_cast<std::uint32_t>(num_samples / samples_per_block(model));
        const std::uint32_t last_block = n + kStartPadBlocks - 1 + kEndPadBlocks;
        const std::uint64_t codes[] = {
            kStartPadCode, kStartPadCode,
            Seg_Code{n + kStartPadBlocks - 1, loop_count, 1, false}.encode(),
            end_pad_code(last_block), 0};
        const CodeFrame code_frame(codes);
        LaneFrame lane_frame(lane_words(model, num_samples), card_state(card).lane_buffer);

        Transaction action(card_number);
        FirstError first;
        first(ctrl_assign(card_number, TRIG_MODE, triggered == 1));
        first(send_codes(card_number, code_frame, last_block));
        const std::span<const std::uint16_t> parts[] = {{samples, num_samples}};
        first(send_lanes(card_number, model, channel, SampleParts{parts, num_samples}, start_pad,
                         end_pad, lane_frame));
        first(action.commit());
        return first.value();
    });
}

QVX_API int32_t Quorvex_CreateSegments(uint32_t card, int32_t channel, uint32_t num_segments,
                                       int32_t start_pad, int32_t end_pad, const TSegment* segments,
                                       uint8_t loop_sequence) {
    return guard_status(__func__, [&] {
        if (!valid_card_number(card)) return std::int32_t{QVX_BAD_CARD_NUMBER};
        if (num_segments > kMaxSegments || (segments == nullptr && num_segments > 0)) {
            return std::int32_t{QVX_BAD_ARGUMENT};
        }
        const std::span<const TSegment> list(segments, segments ? num_segments : 0);
        CardLock lock(card);
        const CardModel model = card_model(card);
        std::uint64_t total = 0;
        for (const TSegment& segment : list) {
            if (shorter_than_a_block(model, segment.NumSamples) ||
                segment.NumSamples > kMaxSequenceSamples || segment.Loops > kMaxLoops ||
                segment.Samples == 0) {
                return std::int32_t{QVX_BAD_ARGUMENT};
            }
            total += segment.NumSamples;
        }
        if (total > kMaxSequenceSamples || download_last_block(model, total) > kMaxEndBlock ||
            !channel_exists(model, channel)) {
            return std::int32_t{QVX_BAD_ARGUMENT};
        }
        const auto card_number = static_cast<std::int32_t>(card);
        if (const std::int32_t status = card_open_status(card_number)) return status;

        // Two start pad codes, one code per segment, the end pad code and a zero code.
        std::vector<std::uint64_t> codes(list.size() + 4, 0);
        codes[0] = codes[1] = kStartPadCode;
        std::uint32_t end_block = kStartPadBlocks - 1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const TSegment& segment = list[i];
            end_block += static_cast<std::uint32_t>(segment.NumSamples / samples_per_block(model));
            Seg_Code code{end_block, static_cast<std::uint32_t>(segment.Loops), 1, false};
            if (i + 1 < list.size() && list[i + 1].TrigWait == 1) {
                // The next segment waits for a trigger; its repeat count travels here.
                code.Link_Count = static_cast<std::uint32_t>(list[i + 1].Loops);
                code.Trig_Next = true;
            } else if (loop_sequence != 0 && i + 1 == list.size()) {
                code.Link_Count = kLinkToFirst;  // back to the first segment
            }
            if (segment.TrigWait == 1) code.Loop_Count = 1;
            codes[2 + i] = code.encode();
        }
        const auto last_block = static_cast<std::uint32_t>(download_last_block(model, total));
        codes[list.size() + 2] = end_pad_code(last_block);
        const CodeFrame code_frame(codes);
        std::vector<std::span<const std::uint16_t>> parts;
        parts.reserve(list.size());
        for (const TSegment& segment : list) {
            parts.push_back(segment_samples(segment));
        }
        LaneFrame lane_frame(lane_words(model, total), card_state(card).lane_buffer);

        Transaction action(card_number);
        FirstError first;
        first(ctrl_set(card_number, TRIG_MODE));
        first(send_codes(card_number, code_frame, last_block));
        // Bits 19 and up: the index of the last segment's code in the list.
        first(write_reg(card_number, Last_QDR_CNT,
                        last_block | static_cast<std::uint32_t>(list.size() + 1) << 19));
        first(send_lanes(card_number, model, channel, SampleParts{parts, total}, start_pad, end_pad,
                         lane_frame));
        first(action.commit());
        return first.value();
    });
}

}  // extern "C"
