// The simulated FPGA decodes the host stream however the bytes are split into transfers.
#include <gtest/gtest.h>

#include <vector>

#include "sim/card_fpga.h"

namespace {

std::vector<std::uint8_t> stream() {
    return {
        0x78, 0x56, 0x34, 0x12,                       // Cmd_Reg = 0x12345678
        0,    0,    0,    2,    3,    0,    0,    0,  // End_Addr_Reg = 3
        0,    0,    0,    11,   1,    2,    3,    4,
        5,    6,    0,    0,                             // lane stream: 3 words + 2 filler
        0,    0,    0,    2,    1,    0,    0,    0,     // End_Addr_Reg = 1
        0,    0,    0,    10,   9,    8,    7,    6,     // code stream: one 32-bit word
        0,    0,    0,    3,    0x00, 0x01, 0x00, 0x0C,  // Ctrl_Reg = 0x0C000100
        0,    0,    0,    0x0E,                          // header for a destination without meaning
    };
}

TEST(CardStream, DecodesRegistersAndBlocksAtAnySplit) {
    const auto bytes = stream();
    for (std::size_t chunk : {1u, 3u, 5u, 8u, 64u}) {
        sim::CardFpga card(false);
        for (std::size_t i = 0; i < bytes.size(); i += chunk) {
            card.receive(std::span(bytes).subspan(i, std::min(chunk, bytes.size() - i)));
        }
        EXPECT_EQ(card.reg(0), 0x12345678u) << chunk;
        EXPECT_EQ(card.reg(2), 1u) << chunk;
        EXPECT_EQ(card.reg(3), 0x0C000100u) << chunk;
        EXPECT_EQ(card.last_block(11), std::vector<std::uint8_t>({1, 2, 3, 4, 5, 6, 0, 0}));
        EXPECT_EQ(card.last_block(10), std::vector<std::uint8_t>({9, 8, 7, 6}));
        EXPECT_EQ(card.blocks(), 2u);
        EXPECT_EQ(card.stray_words(), 1u);
    }
}

TEST(CardStream, ResetReturnsRegistersAndDecoderToIdle) {
    sim::CardFpga card(true);
    const std::uint8_t half[] = {0, 0, 0, 3, 1, 2};
    card.receive(half);
    card.reset();
    const std::uint8_t next[] = {0, 0, 0, 1, 5, 0, 0, 0};
    card.receive(next);
    EXPECT_EQ(card.reg(1), 5u);
    EXPECT_EQ(card.reg(3), 0u);
}

}  // namespace
