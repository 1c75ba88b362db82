/*
 * Stores what the host streams into the card and turns it back into samples. A code stream
 * replaces the whole code list, while a lane stream overwrites one of six lanes from word 0,
 * picked by bits of the Ctrl_Reg value passed with it. samples() goes the other way: it picks
 * wiring tables by card type and channel, takes the same word index from three lanes and joins
 * their nibbles into 12-bit values. Writing and reading both find a lane through index_of, so the
 * flat order of the six lanes can change there alone.
 */
#include "sim/card_memory.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint32_t kQdrBank = 1u << 25;
constexpr unsigned kQdrLaneShift = 26;

// The lane must be below 3, which the callers see to: (0,3) would land on the slot of (1,0).
// Example: (1,2) gives 5.
constexpr std::size_t index_of(unsigned bank, unsigned lane) {
    return 3 * (bank & 1) + lane;
}

// (bank, lane) of nibbles 0, 1, 2.
struct Wiring {
    unsigned bank[3];
    unsigned lane[3];
};
constexpr Wiring kChannel1 = {{0, 1, 0}, {1, 0, 0}};
constexpr Wiring kChannel2 = {{1, 0, 1}, {2, 2, 1}};
constexpr Wiring kFirstHalf = {{1, 1, 1}, {2, 1, 0}};
constexpr Wiring kSecondHalf = {{0, 0, 0}, {2, 1, 0}};

}  // namespace

void CardMemory::code_stream(std::span<const std::uint8_t> payload) {
    // The division drops a trailing partial code: 20 bytes give two codes. An empty payload leaves
    // an empty list.
    codes_.assign(payload.size() / 8, 0);
    for (std::size_t i = 0; i < codes_.size(); ++i) {
        std::uint64_t code = 0;
        // Byte 7 goes in first and is shifted up by the others, so byte 0 ends in bits 0-7.
        for (int b = 7; b >= 0; --b)
            code = code << 8 | payload[8 * i + static_cast<std::size_t>(b)];
        codes_[i] = code;
    }
}

void CardMemory::lane_stream(std::uint32_t ctrl_reg, std::span<const std::uint8_t> payload) {
    const unsigned lane = (ctrl_reg >> kQdrLaneShift) & 3u;
    if (lane == 3) {
        ++unrouted_streams_;
        return;
    }
    const unsigned bank = (ctrl_reg & kQdrBank) ? 1 : 0;
    // One word is taken off for the filler: 10 bytes give 4 words. The test for 2 bytes keeps the
    // unsigned subtraction from wrapping.
    const std::size_t words = payload.size() >= 2 ? payload.size() / 2 - 1 : 0;
    auto& memory = lanes_[index_of(bank, lane)];
    // A lane grows but does not shrink here, so after a shorter stream the tail of a longer
    // earlier one is still there.
    if (memory.size() < words) memory.resize(words);
    for (std::size_t i = 0; i < words; ++i) {
        memory[i] = static_cast<std::uint16_t>(payload[2 * i] | payload[2 * i + 1] << 8);
    }
    ++lane_streams_[index_of(bank, lane)];
}

const std::vector<std::uint16_t>& CardMemory::lane(unsigned bank, unsigned lane) const {
    static const std::vector<std::uint16_t> none;
    return lane < 3 ? lanes_[index_of(bank, lane)] : none;
}

std::uint64_t CardMemory::lane_streams(unsigned bank, unsigned lane) const {
    return lane < 3 ? lane_streams_[index_of(bank, lane)] : 0;
}

std::uint64_t CardMemory::lane_streams() const {
    std::uint64_t total = 0;
    for (std::uint64_t n : lane_streams_) total += n;
    return total;
}

std::uint16_t CardMemory::word(unsigned bank, unsigned lane, std::size_t index) const {
    const auto& memory = lanes_[index_of(bank, lane)];
    return index < memory.size() ? memory[index] : 0;
}

std::vector<std::uint16_t> CardMemory::samples(unsigned channel, std::size_t first_word,
                                               std::size_t words) const {
    // Each group of four samples comes from one word of three lanes.
    std::vector<const Wiring*> groups;
    // The one-channel card ignores the channel number and takes eight samples from each word
    // index, first half first.
    if (one_channel_) {
        groups = {&kFirstHalf, &kSecondHalf};
    } else if (channel == 1) {
        groups = {&kChannel1};
    } else if (channel == 2) {
        groups = {&kChannel2};
    } else {
        return {};
    }
    std::vector<std::uint16_t> out;
    out.reserve(words * 4 * groups.size());
    for (std::size_t k = first_word; k < first_word + words; ++k) {
        for (const Wiring* wiring : groups) {
            const std::uint16_t n0 = word(wiring->bank[0], wiring->lane[0], k);
            const std::uint16_t n1 = word(wiring->bank[1], wiring->lane[1], k);
            const std::uint16_t n2 = word(wiring->bank[2], wiring->lane[2], k);
            for (unsigned j = 0; j < 4; ++j) {
                // Example: n0 = 0x4321, n1 = 0x8765 and n2 = 0xCBA9 give 0x951 for j = 0 and 0xC84
                // for j = 3.
                const unsigned shift = 4 * j;
                out.push_back(static_cast<std::uint16_t>(((n0 >> shift) & 0xF) |
                                                         ((n1 >> shift) & 0xF) << 4 |
                                                         ((n2 >> shift) & 0xF) << 8));
            }
        }
    }
    return out;
}

void CardMemory::clear() {
    codes_.clear();
    for (auto& memory : lanes_) memory.clear();
    lane_streams_.fill(0);
    unrouted_streams_ = 0;
}

}  // namespace sim
