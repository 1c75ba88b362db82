/*
 * Checks the exact text that the diagnostics functions build from a device information node, a
 * status code or register values. Fixed inputs go straight into the functions and the returned
 * strings are compared, mostly whole, so spacing, padding and letter case are part of the
 * contract. Tests that need a node build it with one helper and then alter single bytes where a
 * field's edge matters. The tests share no state, so they can run in any order.
 */
#include "app/diag_lines.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

FT_Device_Info_Node details(std::uint32_t flags, std::uint32_t type, const char* serial,
                            const char* description, std::uint32_t handle) {
    // Value-initialisation zeroes the node, so a field left unset below cannot bring random bytes
    // into a compared text.
    FT_Device_Info_Node node{};
    node.Flags = flags;
    node.DeviceType = type;
    // The detail lines print this and LocID in decimal: 0x04036014 appears as 67330068 and 0x2011
    // as 8209.
    node.ID = 0x04036014;
    node.LocID = 0x2011;
    // strncpy fills the rest of the field with NULs but adds no terminator when the text takes up
    // the whole field. The texts passed in this file are shorter than their fields.
    std::strncpy(node.SerialNumber, serial, sizeof node.SerialNumber);
    std::strncpy(node.Description, description, sizeof node.Description);
    node.DeviceHandle = handle;
    return node;
}

TEST(DiagLines, DetectedLineAndSerialLabel) {
    const auto node = details(2, 8, "FT1A2B3C", "Quorvex_E_SN00218_M2", 0);
    EXPECT_EQ(app::detected_line(3, node),
              "Quorvex #3 Detected, S/N = FT1A2B3C, Desc = Quorvex_E_SN00218_M2");
    EXPECT_EQ(app::serial_label_text(node),
              "Veltrane S/N = Quorvex_E_SN00218_M2, USB S/N = FT1A2B3C");
}

// A caption too wide for its label loses the middle of the description first.
TEST(DiagLines, SerialLabelFitsItsWidth) {
    const auto node = details(2, 8, "FT9Z8Y7X6W", "Quorvex_Z_ThrxB_SN0316_M16_LONG_SERIAL", 0);
    // Counts one unit per character, so the widths in the table are plain character counts and
    // need no font.
    const app::TextWidth characters = [](std::string_view text) {
        return static_cast<int>(text.size());
    };
    // The full caption has 15 + 38 + 12 + 10 = 75 characters. At 74 the description gets 74 - 37 =
    // 37, which is 17 from each end around the three dots. At 41 it gets 4, one leading character
    // and the dots. Below 40 the description is down to its dots, so the end of the whole caption
    // is cut: 36 characters and three dots make 39. At 2 not even the dots fit, which leaves an
    // empty caption.
    const struct {
        int available;
        const char* caption;
    } cases[] = {
        {200, "Veltrane S/N = Quorvex_Z_ThrxB_SN0316_M16_LONG_SERIAL, USB S/N = FT9Z8Y7X6W"},
        {75, "Veltrane S/N = Quorvex_Z_ThrxB_SN0316_M16_LONG_SERIAL, USB S/N = FT9Z8Y7X6W"},
        {74, "Veltrane S/N = Quorvex_Z_ThrxB_S...6_M16_LONG_SERIAL, USB S/N = FT9Z8Y7X6W"},
        {60, "Veltrane S/N = Quorvex_Z_...ONG_SERIAL, USB S/N = FT9Z8Y7X6W"},
        {41, "Veltrane S/N = Q..., USB S/N = FT9Z8Y7X6W"},
        {40, "Veltrane S/N = ..., USB S/N = FT9Z8Y7X6W"},
        {39, "Veltrane S/N = ..., USB S/N = FT9Z8Y..."},
        {3, "..."},
        {2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        const std::string caption = app::fitted_serial_label(node, characters, c.available);
        EXPECT_EQ(caption, c.caption);
        EXPECT_LE(static_cast<int>(caption.size()), c.available);
    }
}

TEST(DiagLines, TextsEndAtFirstNulAndFullFieldsAreKeptWhole) {
    auto node = details(0, 8, "AB", "Quorvex_E", 0);
    node.Description[10] = 'X';  // after the terminating NUL: not part of the text
    // The field is 16 bytes, so a reader has to stop at its size and not only at a NUL.
    std::memset(node.SerialNumber, 'S', sizeof node.SerialNumber);  // no NUL at all
    EXPECT_EQ(app::description_text(node), "Quorvex_E");
    EXPECT_EQ(app::serial_text(node), std::string(16, 'S'));
}

TEST(DiagLines, DetailLinesOfAnOpenHighSpeedCard) {
    // Flags 3 sets both bits: 1 for an open port and 2 for high speed.
    const auto node = details(3, 8, "FT1A2B3C", "Quorvex_E_SN00218_M2", 0xBEEF);
    const std::vector<std::string> expected = {
        "Quorvex #1",
        "-------------------",
        "Flags        = 3",
        "  USB Port   = OPEN",
        "  USB Speed  = HIGH",
        "DeviceType   = FT232",
        "ID           = 67330068",
        "LocID        = 8209",
        "SerialNumber = FT1A2B3C",
        "Description  = Quorvex_E_SN00218_M2",
        "DeviceHandle = $BEEF",
    };
    EXPECT_EQ(app::detail_lines(1, node), expected);
}

TEST(DiagLines, DetailLinesOfAClosedFullSpeedDeviceOfAnotherType) {
    const auto node = details(0, 5, "X", "Quorvex_Z", 0);
    // Without the type line the later lines move up by one, so ID is at index 5 here.
    const auto lines = app::detail_lines(2, node);
    ASSERT_EQ(lines.size(), 10u);  // no DeviceType line for a type other than 8
    EXPECT_EQ(lines[3], "  USB Port   = CLOSED");
    EXPECT_EQ(lines[4], "  USB Speed  = FULL");
    EXPECT_EQ(lines[5], "ID           = 67330068");
    EXPECT_EQ(lines[9], "DeviceHandle = $0000");
}

TEST(DiagLines, DeviceHandleHasAtLeastFourUpperCaseDigits) {
    // Four digits is a minimum width, not a limit: 0xA is padded to $000A, while 0x1ABCD keeps all
    // five digits.
    const struct {
        std::uint32_t handle;
        const char* text;
    } cases[] = {{0, "$0000"},
                 {0xA, "$000A"},
                 {0xabcd, "$ABCD"},
                 {0x1abcd, "$1ABCD"},
                 {0xFFFFFFFF, "$FFFFFFFF"}};
    for (const auto& c : cases) {
        const auto lines = app::detail_lines(1, details(0, 8, "", "", c.handle));
        EXPECT_EQ(lines.back(), std::string("DeviceHandle = ") + c.text) << c.handle;
    }
}

// Status 0 selects the success text and other values the failure text. The failed reset and
// register write lines leave out the card number, and a successful write repeats the value as it
// was typed, including lower case.
TEST(DiagLines, OpenCloseResetWriteAndInitLines) {
    EXPECT_EQ(app::open_line(1, 0, 12), "Quorvex #1 Opened Successfully    mSec = 12");
    EXPECT_EQ(app::open_line(4, 101, 0), "Quorvex #4 Quorvex_Open failed. Status = 101  mSec = 0");
    EXPECT_EQ(app::close_line(2, 0, 3), "Quorvex #2 Closed Successfully  mSec = 3");
    EXPECT_EQ(app::close_line(2, 200, 7),
              "Quorvex #2 Quorvex_Close failed. Status = 200  mSec = 7");
    EXPECT_EQ(app::reset_fpga_line(1, 0), "Quorvex #1 Reset_FPGA Succeeded.");
    EXPECT_EQ(app::reset_fpga_line(1, 200), "Quorvex_Reset_FPGA Failed. Status = 200");
    EXPECT_EQ(app::write_register_line(1, 0, "0c000100"),
              "Quorvex #1 Quorvex_Write_Reg Succeeded. $0c000100");
    EXPECT_EQ(app::write_register_line(1, 4, "1"), "Quorvex_Write Failed. Status = 4");
    EXPECT_EQ(app::init_failed_line(2, 4), "Quorvex #2 Failed to initialize. Status = 4");
    EXPECT_EQ(app::init_succeeded_line(1), "Quorvex #1 Initialized Successfully.");
}

TEST(DiagLines, RegisterDumpShowsRegisters0To6And15) {
    // Multiplying by 0x11111111 repeats the register number in all eight digits, so a label paired
    // with the wrong register shows at once: register 15 reads as FFFFFFFF.
    const auto lines = app::register_dump_lines([](unsigned reg) { return reg * 0x11111111u; });
    const std::vector<std::string> expected = {
        "\n",
        "Cmd_Reg        = $00000000",
        "Num_Blocks_Reg = $11111111",
        "End_Addr_Reg   = $22222222",
        "Ctrl_Reg       = $33333333",
        "Last_QDR_CNT   = $44444444",
        "kSEG_CODE_L    = $55555555",
        "kSEG_CODE_U    = $66666666",
        "Error_Reg      = $FFFFFFFF",
    };
    EXPECT_EQ(lines, expected);
}

TEST(DiagLines, FifoStatusLines) {
    const std::vector<std::string> expected = {"Quorvex #2 FIFO Status:", "  RxBytes: $0000001F",
                                               "  TxBytes: $ABCDEF01"};
    EXPECT_EQ(app::fifo_status_lines(2, 0x1F, 0xABCDEF01), expected);
}

}  // namespace
