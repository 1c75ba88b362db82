// Register framing, shadows, the one-byte read, queue status, reset and power-down on the wire.
#include <gtest/gtest.h>

#include <vector>

#include "driver/accessors.h"
#include "driver/registers.h"
#include "driver/usb_transport.h"
#include "sim_cards.h"

namespace qvx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `wire` is the complete expected transfer, header included.
struct FramingCase {
    std::uint8_t reg;
    std::uint32_t value;
    Bytes wire;
};

TEST(RegisterWrite, FramingOnTheWireAndInTheCard) {
    // Register 0 goes out as four bare bytes. The others get a header of three zeros and the
    // register number, then the value with its lowest byte first: 3000 is 0x0BB8 and becomes B8 0B
    // 00 00.
    const FramingCase cases[] = {
        {0, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {3, 0x0C000100, {0, 0, 0, 3, 0x00, 0x01, 0x00, 0x0C}},
        {1, 0xDEADBEEF, {0, 0, 0, 1, 0xEF, 0xBE, 0xAD, 0xDE}},
        {8, 3000, {0, 0, 0, 8, 0xB8, 0x0B, 0, 0}},
        {9, 0xA5A5A5A5, {0, 0, 0, 9, 0xA5, 0xA5, 0xA5, 0xA5}},
    };
    for (const auto& c : cases) {
        // A new simulator for each case, so the transfer count and the shadows start from nothing.
        SimCards sim("Quorvex_E_SN00218_M2");
        sim.open(1, 0);
        EXPECT_EQ(Quorvex_Write_Reg(1, c.reg, c.value), 0);
        ASSERT_EQ(sim.device(0).writes().size(), 1u);
        EXPECT_EQ(sim.device(0).writes()[0], c.wire) << int(c.reg);
        EXPECT_EQ(sim.card(0).reg(c.reg), c.value) << int(c.reg);
        // Register 9 reaches the card like the others, but its shadow stays 0.
        EXPECT_EQ(Reg_Shadow(1, c.reg), c.reg == 9 ? 0u : c.value) << int(c.reg);
    }
}

TEST(RegisterWrite, NumbersTenAndAboveAreRefusedWithNothingSent) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Write_Reg(1, 3, 0x1234), 0);
    sim.device(0).clear_log();
    // 10 is the first refused number and 255 the largest the argument can hold. In the block test
    // below, 10 is the number in the header of a block transfer, not a register.
    for (std::uint8_t reg : {10, 11, 15, 255}) {
        EXPECT_EQ(Quorvex_Write_Reg(1, reg, 0xFFFFFFFF), QVX_REG_OUT_OF_RANGE) << int(reg);
    }
    EXPECT_TRUE(sim.device(0).log().empty());
    EXPECT_EQ(Reg_Shadow(1, Error_Reg), 0u);
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), 0x1234u);
    // The open test comes first.
    Quorvex_Close(1);
    // Number 15 on a closed card breaks both rules, so the status shows which test ran first.
    EXPECT_EQ(Quorvex_Write_Reg(1, 15, 0), QVX_CARD_NOT_OPEN);
}

TEST(RegisterWrite, FailedWriteLeavesShadowAtLastGoodValue) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Write_Reg(1, 3, 0x100), 0);
    sim.device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Write_Reg(1, 3, 0x200), static_cast<int>(d2xx::FT_IO_ERROR));
    // The shadow follows the card, not the request. Later read-modify-write calls start from it,
    // so taking over 0x200 here would make them build on a value the card never received.
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), 0x100u);
    EXPECT_EQ(sim.card(0).reg(3), 0x100u);
    EXPECT_EQ(Quorvex_Write_Reg(2, 3, 0x300), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), 0x100u);
}

TEST(RegisterWrite, EachCardHasItsOwnShadows) {
    SimCards sim("Quorvex_E_SN00218_M2,Quorvex_E_SN00217_M8");
    Quorvex_GetNumCards();
    ASSERT_EQ(Quorvex_Open(1), 0);
    ASSERT_EQ(Quorvex_Open(2), 0);
    ASSERT_EQ(Quorvex_Write_Reg(1, 3, 0x0C000100), 0);
    ASSERT_EQ(Quorvex_Write_Reg(2, 3, 0x00020004), 0);
    // Debug on card 1 starts from card 1's control word, whatever card 2 was given.
    EXPECT_EQ(Quorvex_Debug(1, 1), 0);
    // The expected word keeps all of card 1's earlier bits and adds just the marker bit; had the
    // call used card 2's word, 0x00020004 would show up here.
    EXPECT_EQ(sim.card(0).reg(3), 0x0C000100u | DEBUG_MKR2);
    EXPECT_EQ(sim.card(1).reg(3), 0x00020004u);
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), 0x0C000100u | DEBUG_MKR2);
    EXPECT_EQ(Reg_Shadow(2, Ctrl_Reg), 0x00020004u);
    // Opening a card again starts its shadows afresh.
    ASSERT_EQ(Quorvex_Close(2), 0);
    ASSERT_EQ(Quorvex_Open(2), 0);
    // After a new open the shadow is 0 until something is written, so a read-modify-write at this
    // point would start from 0 and not from the earlier control word.
    EXPECT_EQ(Reg_Shadow(2, Ctrl_Reg), 0u);
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), 0x0C000100u | DEBUG_MKR2);
}

TEST(RegisterWrite, DebugSetsMarkerOnlyForOne) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Write_Reg(1, 3, 0x0C000100), 0);
    EXPECT_EQ(Quorvex_Debug(1, 1), 0);
    EXPECT_EQ(sim.card(0).reg(3), 0x0C000100u | DEBUG_MKR2);
    // Values other than 1 clear the bit; 2 and -1 stand for both sides.
    EXPECT_EQ(Quorvex_Debug(1, 2), 0);
    EXPECT_EQ(sim.card(0).reg(3), 0x0C000100u);
    // The bit is set again so that the call with -1 has something to clear.
    EXPECT_EQ(Quorvex_Debug(1, 1), 0);
    EXPECT_EQ(Quorvex_Debug(1, -1), 0);
    EXPECT_EQ(sim.card(0).reg(3), 0x0C000100u);
    Quorvex_Close(1);
    EXPECT_EQ(Quorvex_Debug(1, 1), QVX_CARD_NOT_OPEN);
    // The shadow can still be read after the close, and the refused call has not changed it.
    EXPECT_EQ(Reg_Shadow(1, Ctrl_Reg), 0x0C000100u);
}

TEST(RegisterWrite, CtrlModifyIsReadModifyWriteOfTheShadow) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Write_Reg(1, 3, 0x0C000100), 0);
    // The second argument lists bits to set, the third bits to clear. Clearing SYN_LE turns
    // 0x0C000100 into 0x0C000000, and the two set bits are then added.
    EXPECT_EQ(ctrl_modify(1, RUN | INT_TRIG, SYN_LE), 0);
    EXPECT_EQ(sim.card(0).reg(3), 0x0C000000u | RUN | INT_TRIG);
    EXPECT_EQ(sim.device(0).writes().back(), reg_bytes(3, 0x0C000000u | RUN | INT_TRIG));
}

TEST(Transport, BlockWriteIsOneTransferOfTheCallersBuffer) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Write_Reg(1, End_Addr_Reg, 2), 0);  // two 32-bit words follow the header
    const Bytes block = {0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(USB_Write_Block(1, block), 0);
    EXPECT_EQ(sim.device(0).writes().back(), block);
    // The card keeps the payload without its four header bytes: eight bytes, which are the two
    // words announced through End_Addr_Reg.
    EXPECT_EQ(sim.card(0).last_block(10), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(USB_Write_Block(2, block), QVX_CARD_NOT_OPEN);
}

TEST(Transport, ReadReturnsAQueuedByteOrZeroWithoutBlocking) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    // All ones at the start, so the 0 expected below has to be stored by the call.
    std::uint32_t value = 0xFFFFFFFF;
    // Nothing queued: the driver waits a bounded time and does not call FT_Read.
    EXPECT_EQ(Quorvex_Read_Reg(1, &value), 0);
    EXPECT_EQ(value, 0u);
    // The waits are summed, so the test fixes the total time and not the length or number of the
    // polling steps.
    unsigned waited = 0;
    for (unsigned ms : sim.sleeps) waited += ms;
    EXPECT_GE(waited, 90u);
    EXPECT_LE(waited, 150u);
    EXPECT_TRUE(sim.device(0).log().empty());

    // Two bytes are queued but each call asks for one, so the second byte must still be there for
    // the next call.
    const std::uint8_t byte[] = {0x77, 0x33};
    sim.device(0).queue_to_host(byte);
    EXPECT_EQ(Quorvex_Read_Reg(1, &value), 0);
    EXPECT_EQ(value, 0x77u);
    ASSERT_EQ(sim.device(0).log().size(), 1u);
    EXPECT_EQ(sim.device(0).log()[0].requested, 1u);
    EXPECT_EQ(Quorvex_Read_Reg(1, &value), 0);
    EXPECT_EQ(value, 0x33u);

    // With bytes waiting, the call gets past the queue check and reaches the read that fails; the
    // output is then 0, not a stale value.
    sim.device(0).queue_to_host(byte);
    sim.device(0).fail_next(sim::Op::Read, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Read_Reg(1, &value), static_cast<int>(d2xx::FT_IO_ERROR));
    EXPECT_EQ(value, 0u);

    // Here the queue check itself fails, and its status is returned.
    sim.device(0).fail_next(sim::Op::GetStatus, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Read_Reg(1, &value), static_cast<int>(d2xx::FT_IO_ERROR));

    // A card that is not open leaves the output as it was, unlike a failed read, which sets it to
    // 0.
    value = 5;
    EXPECT_EQ(Quorvex_Read_Reg(2, &value), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(value, 5u);
}

TEST(Transport, QueueStatusReportsReceiveQueueAndLeavesOutputsAloneWhenNotOpen) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    const std::uint8_t bytes[] = {1, 2, 3};
    sim.device(0).queue_to_host(bytes);
    // Nonzero start values show that the two zeros are really stored.
    std::uint32_t rx = 99, tx = 99, event = 99;
    EXPECT_EQ(Quorvex_GetStatus(1, &rx, &tx, &event), 0);
    EXPECT_EQ(rx, 3u);
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(event, 0u);

    rx = tx = event = 7;
    EXPECT_EQ(Quorvex_GetStatus(2, &rx, &tx, &event), QVX_CARD_NOT_OPEN);
    EXPECT_EQ(rx + tx + event, 21u);
}

// Collects the mask and mode of each bit-mode call in order and drops other events, so that a
// whole pin sequence can be compared at once.
std::vector<std::pair<int, int>> bit_modes(const sim::Device& device) {
    std::vector<std::pair<int, int>> modes;
    for (const auto& event : device.log()) {
        if (event.kind == sim::WireEvent::Kind::BitMode) modes.emplace_back(event.mask, event.mode);
    }
    return modes;
}

TEST(Transport, ResetPulsesPinTwoThenSelectsSynchronousFifo) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    // A nonzero register before the reset makes the 0 read back afterwards meaningful.
    ASSERT_EQ(Quorvex_Write_Reg(1, 3, 0x1234), 0);
    sim.device(0).clear_log();
    sim.sleeps.clear();

    EXPECT_EQ(Quorvex_Reset_FPGA(1), 0);
    // In mode 0x20 the high nibble of the mask makes pins outputs and the low nibble sets their
    // levels. F8, FC, F8 keeps pin 3 high while pin 2 goes up and down again; mode 0x40 then
    // returns to the synchronous FIFO.
    const std::vector<std::pair<int, int>> expected = {
        {0xF8, 0x20}, {0xFC, 0x20}, {0xF8, 0x20}, {0xFF, 0x40}};
    EXPECT_EQ(bit_modes(sim.device(0)), expected);
    EXPECT_EQ(sim.sleeps, (std::vector<unsigned>{50, 100}));
    EXPECT_EQ(sim.device(0).reset_pulses(), 1);
    EXPECT_TRUE(sim.device(0).powered());
    EXPECT_EQ(sim.device(0).bit_mode(), 0x40);
    EXPECT_EQ(sim.card(0).reg(3), 0u);  // the FPGA came out of reset

    // Only the last bit-mode status is returned.
    sim.device(0).fail_next(sim::Op::SetBitMode, d2xx::FT_IO_ERROR, 3);
    // The armed failures hit the first three of the four calls; the fourth succeeds and its status
    // is the result. With four armed, the last call fails too.
    EXPECT_EQ(Quorvex_Reset_FPGA(1), 0);
    sim.device(0).fail_next(sim::Op::SetBitMode, d2xx::FT_IO_ERROR, 4);
    EXPECT_EQ(Quorvex_Reset_FPGA(1), static_cast<int>(d2xx::FT_IO_ERROR));

    sim.sleeps.clear();
    EXPECT_EQ(Quorvex_Reset_FPGA(2), QVX_CARD_NOT_OPEN);
    // The 100 ms wait happens even when the card is not open; the 50 ms one does not.
    EXPECT_EQ(sim.sleeps, (std::vector<unsigned>{100}));
}

TEST(Transport, PowerDownDrivesAllPinsLowUntilTheNextReset) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    EXPECT_EQ(Quorvex_PWR_DWN(1), 0);
    // 0xF0 keeps all four pins as outputs but drives them low, including pin 3, which the reset
    // holds high. Going back to FIFO mode does not restore power.
    const std::vector<std::pair<int, int>> expected = {{0xF0, 0x20}, {0xFF, 0x40}};
    EXPECT_EQ(bit_modes(sim.device(0)), expected);
    EXPECT_FALSE(sim.device(0).powered());

    // An unpowered card takes nothing.
    EXPECT_EQ(Quorvex_Write_Reg(1, 3, 0x55), 0);
    // The write above returned 0 all the same: its status covers the USB transfer, not whether the
    // FPGA took the value.
    EXPECT_EQ(sim.card(0).reg(3), 0u);

    EXPECT_EQ(Quorvex_Reset_FPGA(1), 0);
    EXPECT_TRUE(sim.device(0).powered());
    EXPECT_EQ(Quorvex_Write_Reg(1, 3, 0x55), 0);
    EXPECT_EQ(sim.card(0).reg(3), 0x55u);

    // Not open: refused, and no empty handle reaches the FTDI layer.
    sim.device(0).clear_log();
    EXPECT_EQ(Quorvex_PWR_DWN(2), QVX_CARD_NOT_OPEN);
    EXPECT_TRUE(sim.device(0).log().empty());
    // A failed step is reported instead of success, and both steps are always made.
    struct FailCase {
        unsigned first_failures;  // how many of the leading bit-mode calls fail
        d2xx::FT_STATUS status;
        int expected;
    };
    // With one failure the second step succeeds, yet the error of the first is returned; the
    // reset, by contrast, reports its last step.
    const FailCase fail_cases[] = {
        {1, d2xx::FT_IO_ERROR, static_cast<int>(d2xx::FT_IO_ERROR)},
        {2, d2xx::FT_OTHER_ERROR, static_cast<int>(d2xx::FT_OTHER_ERROR)},
        {0, d2xx::FT_OK, 0},
    };
    for (const FailCase& c : fail_cases) {
        sim.device(0).clear_log();
        if (c.first_failures > 0)
            sim.device(0).fail_next(sim::Op::SetBitMode, c.status, c.first_failures);
        EXPECT_EQ(Quorvex_PWR_DWN(1), c.expected) << c.first_failures;
        // The sequence is the same in every case, so a failed first step does not keep the second
        // from being sent.
        EXPECT_EQ(bit_modes(sim.device(0)), expected);
    }
}

}  // namespace
}  // namespace qvx::test
