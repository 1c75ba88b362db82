/*
 * Picks the window-adjust bits by channel and builds the patterns that the debug page's raw test
 * writes send.
 */
#include "app/debug_page.h"

#include "driver/accessors.h"

namespace app {

WinAdjBits win_adj_bits(int channel) {
    // Any channel other than 2 gets the bits of channel 1.
    if (channel == 2) return {qvx::CH2_WIN_ADJ_LO, qvx::CH2_WIN_ADJ_HI};
    return {qvx::CH1_WIN_ADJ_LO, qvx::CH1_WIN_ADJ_HI};
}

std::array<std::uint64_t, kTestSegCodeLast + 1> test_seg_codes() {
    std::array<std::uint64_t, kTestSegCodeLast + 1> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = i * 0x111;
    return codes;
}

std::array<std::uint16_t, 11> test_qdr_words() {
    std::array<std::uint16_t, 11> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The largest product, 10 x 0x1111 = 0xAAAA, still fits 16 bits.
        words[i] = static_cast<std::uint16_t>(i * 0x1111);
    }
    return words;
}

}  // namespace app
