// The sample memory and the code list memory of a simulated card.
//
// Six 16-bit lanes, (bank 0 or 1, lane 0 to 2), are written by lane streams (port 11) into the
// lane that Ctrl_Reg's QDR_BANK and QDR_LANE select, from word 0 on. Each lane holds one nibble of
// the samples, four samples to a word, the earliest in bits 0-3. The card's wiring:
//
//   two-channel, channel 1: bits 0-3 (0,1), bits 4-7 (1,0), bits 8-11 (0,0)
//   two-channel, channel 2: bits 0-3 (1,2), bits 4-7 (0,2), bits 8-11 (1,1)
//   one-channel, samples 8k..8k+3:   bits 0-3 (1,2), bits 4-7 (1,1), bits 8-11 (1,0)
//   one-channel, samples 8k+4..8k+7: bits 0-3 (0,2), bits 4-7 (0,1), bits 8-11 (0,0)
//
// The code list (port 10) is replaced by every code stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class CardMemory {
  public:
    explicit CardMemory(bool one_channel) : one_channel_(one_channel) {}

    // A block from the host, header stripped: the code stream's 64-bit codes, least significant
    // byte first; the lane stream's words followed by two filler bytes.
    void code_stream(std::span<const std::uint8_t> payload);
    void lane_stream(std::uint32_t ctrl_reg, std::span<const std::uint8_t> payload);

    const std::vector<std::uint64_t>& codes() const { return codes_; }

    // Words a lane holds (as far as it was ever written) and the streams it received.
    const std::vector<std::uint16_t>& lane(unsigned bank, unsigned lane) const;
    std::uint64_t lane_streams(unsigned bank, unsigned lane) const;
    std::uint64_t lane_streams() const;  // all lanes together
    // Lane streams sent while no lane was selected (QDR_LANE = 3); they are dropped.
    std::uint64_t unrouted_streams() const { return unrouted_streams_; }

    // Samples per lane word for one channel: 4 on the two-channel card, 8 on the one-channel card.
    std::size_t samples_per_word() const { return one_channel_ ? 8 : 4; }

    // The 12-bit samples of a channel (1 or 2; 1 on the one-channel card) that lane words
    // [first_word, first_word + words) hold. Words never written read as 0.
    std::vector<std::uint16_t> samples(unsigned channel, std::size_t first_word,
                                       std::size_t words) const;

    // Lane memory and code list emptied.
    void clear();

  private:
    std::uint16_t word(unsigned bank, unsigned lane, std::size_t index) const;

    bool one_channel_;
    std::vector<std::uint64_t> codes_;
    std::array<std::vector<std::uint16_t>, 6> lanes_;
    std::array<std::uint64_t, 6> lane_streams_{};
    std::uint64_t unrouted_streams_ = 0;
};

}  // namespace sim
