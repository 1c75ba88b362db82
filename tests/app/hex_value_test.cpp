/*
 * Checks two text parsers: hexadecimal digits to a 32-bit register value, and a register's name to
 * its number. Accepted texts are compared with the number expected, and refused ones must throw
 * app::AppError.
 */
#include "app/hex_value.h"

#include <gtest/gtest.h>

#include "app/app_error.h"

namespace {

// The limit is on the value, not on the length: "0000000000abc" has 13 digits and still gives
// 0xABC.
TEST(HexValue, AcceptsHexDigitsUpTo7FFFFFFF) {
    const struct {
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {"00000000", 0},
        {"0C000100", 0x0C000100},
        {"0c000100", 0x0C000100},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"1", 1},
        {"0000000000abc", 0xABC},
    };
    for (const auto& c : cases) EXPECT_EQ(app::parse_register_value(c.text), c.value) << c.text;
}

// 80000000 is one above the largest value taken. Signs, prefixes and blanks are refused, not
// skipped.
TEST(HexValue, RefusesOtherTexts) {
    const char* refused[] = {"",   "80000000", "FFFFFFFF", "100000000", "$10", "0x10",
                             "-1", " 10",      "10 ",      "12G4",      "+5"};
    for (const char* text : refused) {
        EXPECT_THROW(app::parse_register_value(text), app::AppError) << text;
    }
}

TEST(HexValue, RefusalTextNamesTheValue) {
    try {
        app::parse_register_value("12G4");
        FAIL();
    } catch (const app::AppError& error) {
        EXPECT_STREQ(error.what(), "\"12G4\" is an invalid integer");
    }
}

// Names match exactly: another case, a trailing blank or the number "3" itself is refused.
TEST(HexValue, RegisterChoiceByName) {
    EXPECT_EQ(app::parse_register_choice("Cmd_Reg"), 0);
    EXPECT_EQ(app::parse_register_choice("Num_Blocks_Reg"), 1);
    EXPECT_EQ(app::parse_register_choice("End_Addr_Reg"), 2);
    EXPECT_EQ(app::parse_register_choice("Ctrl_Reg"), 3);
    for (const char* text : {"", "ctrl_reg", "Last_QDR_CNT", "3", "Ctrl_Reg "}) {
        EXPECT_THROW(app::parse_register_choice(text), app::AppError) << text;
    }
}

}  // namespace
