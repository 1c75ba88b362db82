// The block streams of a download (code port and lane port), the lane order of each model, and
// marker 2.
#include "driver/segments.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "driver/api_guard.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/registers.h"
#include "driver/transaction.h"
#include "driver/usb_transport.h"

namespace qvx {
namespace {

// The lane words go on the wire least significant byte first, straight from memory.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint8_t kSegCodeHeader[4] = {0, 0, 0, SegCode_Port};

// The bridge's write timeout is sized for the largest lane frame: header, words, filler.
static_assert(4 + 2 * std::uint64_t{kMaxLaneWords} + 2 <= kLargestWriteBytes);

// Which nibble of which samples each (bank, lane) stores, in the order a download sends them.
constexpr LaneTarget kChannel1Lanes[] = {{{0, 0}, 0, 1}, {{0, 4}, 1, 0}, {{0, 8}, 0, 0}};
constexpr LaneTarget kChannel2Lanes[] = {{{0, 0}, 1, 2}, {{0, 4}, 0, 2}, {{0, 8}, 1, 1}};
constexpr LaneTarget kOneChannelLanes[] = {{{0, 0}, 1, 2}, {{0, 4}, 1, 1}, {{0, 8}, 1, 0},
                                           {{1, 0}, 0, 2}, {{1, 4}, 0, 1}, {{1, 8}, 0, 0}};

}  // namespace

std::span<const LaneTarget> download_lanes(CardModel model, std::int32_t channel) {
    if (model == CardModel::OneChannel) return kOneChannelLanes;
    if (channel == 1) return kChannel1Lanes;
    if (channel == 2) return kChannel2Lanes;
    return {};
}

// Header 00 00 00 0B, the words, two zero filler bytes. The buffer is not cleared: the caller
// writes every word.
LaneFrame::LaneFrame(std::size_t words, LaneBuffer& kept) : words_(words) {
    const std::size_t needed = kHeaderWords + words + 1;
    if (kept.capacity < needed) {
        // The smaller buffer goes first: never both at once.
        kept.words.reset();
        kept.capacity = 0;
        kept.words = std::make_unique_for_overwrite<std::uint16_t[]>(needed);
        kept.capacity = needed;
    }
    buffer_ = std::span(kept.words.get(), needed);
    buffer_[0] = 0;
    buffer_[1] = std::uint16_t{QDR_Port} << 8;
    buffer_[kHeaderWords + words] = 0;
}

std::span<const std::uint8_t> LaneFrame::bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(buffer_.data()), 2 * (kHeaderWords + words_ + 1)};
}

std::int32_t write_lane_frame(std::int32_t card, const LaneFrame& frame, std::int32_t bank,
                              std::int32_t lane) {
    FirstError first;
    first(write_reg(card, End_Addr_Reg, static_cast<std::uint32_t>(frame.word_count())));
    first(ctrl_assign(card, QDR_BANK, bank == 1));
    // The lane selection reaches the shadow only once the card has it.
    first(ctrl_modify(card, (static_cast<std::uint32_t>(lane) << QDR_LANE_SHIFT) & QDR_LANE,
                      QDR_LANE));
    first(USB_Write_Block(card, frame.bytes()));
    first(ctrl_set(card, QDR_LANE));  // no lane selected
    return first.value();
}

CodeFrame::CodeFrame(std::span<const std::uint64_t> codes)
    : codes_(codes.size()), bytes_(sizeof kSegCodeHeader + 8 * codes.size()) {
    std::copy(std::begin(kSegCodeHeader), std::end(kSegCodeHeader), bytes_.begin());
    std::uint8_t* out = bytes_.data() + sizeof kSegCodeHeader;
    for (std::uint64_t code : codes) {
        for (int i = 0; i < 8; ++i) *out++ = static_cast<std::uint8_t>(code >> (8 * i));
    }
}

std::int32_t write_seg_codes(std::int32_t card, const CodeFrame& frame) {
    FirstError first;
    first(write_reg(card, End_Addr_Reg, static_cast<std::uint32_t>(2 * frame.code_count())));
    first(USB_Write_Block(card, frame.bytes()));
    return first.value();
}

}  // namespace qvx

using namespace qvx;

extern "C" {

QVX_API int32_t Quorvex_WriteSegCode(int32_t card, const uint64_t* codes, uint32_t last) {
    return guard_status(__func__, [&] {
        if (!valid_card_number(card)) return std::int32_t{QVX_BAD_CARD_NUMBER};
        if (codes == nullptr || last >= kMaxCodesPerBlock) return std::int32_t{QVX_BAD_ARGUMENT};
        const CodeFrame frame(std::span(codes, std::size_t{last} + 1));
        CardLock lock(card);
        Transaction action(card);
        FirstError first;
        first(write_seg_codes(card, frame));
        first(action.commit());
        return first.value();
    });
}

QVX_API int32_t Quorvex_Write_QDR(int32_t card, const uint16_t* words, uint32_t count, int32_t bank,
                                  int32_t lane) {
    return guard_status(__func__, [&] {
        if (!valid_card_number(card)) return std::int32_t{QVX_BAD_CARD_NUMBER};
        if (count > kMaxLaneWords || (words == nullptr && count > 0) || lane < 0 || lane > 2) {
            return std::int32_t{QVX_BAD_ARGUMENT};
        }
        CardLock lock(card);
        if (const std::int32_t status = card_open_status(card)) return status;
        LaneFrame frame(count, card_state(card).lane_buffer);
        if (count > 0) std::copy_n(words, count, frame.words().begin());
        Transaction action(card);
        FirstError first;
        first(write_lane_frame(card, frame, bank, lane));
        first(action.commit());
        return first.value();
    });
}

QVX_API int32_t Quorvex_Place_MRK2(int32_t card, int32_t position) {
    return guard_status(__func__, [&] {
        if (!valid_card_number(card)) return std::int32_t{QVX_BAD_CARD_NUMBER};
        CardLock lock(card);
        return write_reg(card, Mrk2_Reg, static_cast<std::uint32_t>(position) + 3u);
    });
}

}  // extern "C"
