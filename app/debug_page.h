// Rules of the debug page's service controls, free of the GUI toolkit: the window-adjust bits of
// Ctrl_Reg and the contents of the raw segment-code and sample-memory test writes.
#pragma once

#include <array>
#include <cstdint>

namespace app {

// The two Ctrl_Reg bits of a channel's window-adjust field: bit 0 of the chosen value goes to
// `low`, bit 1 to `high`.
struct WinAdjBits {
    std::uint32_t low;
    std::uint32_t high;
};
// Channel 1 or 2.
WinAdjBits win_adj_bits(int channel);

// value with bit set when on, cleared otherwise.
constexpr std::uint32_t with_bit(std::uint32_t value, std::uint32_t bit, bool on) {
    return on ? value | bit : value & ~bit;
}

// Segment-code test write: codes 0x000, 0x111, ... 0x444 (position x 0x111); the last index
// passed to the driver is 4, so all five go to the card.
inline constexpr std::uint32_t kTestSegCodeLast = 4;
std::array<std::uint64_t, kTestSegCodeLast + 1> test_seg_codes();

// Sample-memory test write: words 0x0000, 0x1111, ... 0xAAAA (position x 0x1111), of which the
// first five go to lane 0 of bank 0.
inline constexpr std::uint32_t kTestQdrCount = 5;
std::array<std::uint16_t, 11> test_qdr_words();

}  // namespace app
