/*
 * Table-driven checks fix how clock rates, integers, other number texts and status words are
 * turned into values and back. Readers come in two kinds: parse_clock_text and
 * parse_decimal_integer throw app::AppError quoting the text they refused, while Parse_Number_Text
 * falls back to 0. The formatters are compared character by character, so a change in padding,
 * grouping or exponent style fails here. One case switches the process-wide locale and has to put
 * it back for the cases that follow.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <limits>

#include "app/app_error.h"
#include "app/clock_texts.h"
#include "app/number_texts.h"

namespace {

// Commas are dropped wherever they stand, so "1,000,000,00,0" reads as 1000000000. Reading does
// not check the range: -1e6 and 1.0 come back as they are, and clock_rate_in_range judges them
// separately.
TEST(ClockTexts, ClockTextToValue) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"2.000e9", 2.0e9}, {"500.0e6", 500.0e6}, {"25.00e6", 25.0e6},     {"2,500,000,000", 2.5e9},
        {"2.5e9", 2.5e9},   {"2.5E+9", 2.5e9},    {"1,000,000,00,0", 1e9}, {" 3e9 ", 3e9},
        {"+4e9", 4e9},      {"-1e6", -1e6},       {"20e6", 20e6},          {".5e9", 0.5e9},
        {"100000000", 1e8}, {"1.", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // EXPECT_EQ compares doubles exactly, so a result that is off by the last bit fails.
        EXPECT_EQ(app::parse_clock_text(c.text), c.value);
    }
}

// The whole text has to be a plain decimal number. Forms that strtod would take, such as "inf",
// "nan", "0x10" or the leading part of "2.5.1", are refused, and so is the overflowing "1e999".
TEST(ClockTexts, UnreadableClockTextIsReported) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"abc", "\"abc\" is an invalid float"},        {"", "\"\" is an invalid float"},
        {"2,5 GHz", "\"25 GHz\" is an invalid float"},  // commas go before reading
        {"2.5e", "\"2.5e\" is an invalid float"},      {"inf", "\"inf\" is an invalid float"},
        {"nan", "\"nan\" is an invalid float"},        {"0x10", "\"0x10\" is an invalid float"},
        {"1e999", "\"1e999\" is an invalid float"},    {"2.5.1", "\"2.5.1\" is an invalid float"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            app::parse_clock_text(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const app::AppError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(ClockTexts, ReadingIgnoresTheLocale) {
    const char* before = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the returned pointer
    // refers to.
    const std::string saved = before ? before : "C";
    // The destructor also runs when an ASSERT below returns early. It refers to the saved string,
    // which is declared first and so outlives it.
    struct Restore {
        const std::string& locale;
        ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
    } restore{saved};
    // A locale with "," as the decimal point; scripts/install_deps.sh generates it.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the locale de_DE.UTF-8 is missing: run scripts/install_deps.sh";
    // Without a comma as decimal point, the checks below would pass without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(app::parse_clock_text("2.5e9"), 2.5e9);
    EXPECT_EQ(app::actual_rate_text(2.5e9), "2.500000000E+9");
    EXPECT_EQ(app::rate_text(100000), "100,000.00");
}

// Both ends, 25e6 and 5e9, belong to the range. The fractional values just outside show that the
// rate is not rounded before the comparison.
TEST(ClockTexts, RangeBoundsIncluded) {
    EXPECT_TRUE(app::clock_rate_in_range(25e6));
    EXPECT_TRUE(app::clock_rate_in_range(5e9));
    EXPECT_FALSE(app::clock_rate_in_range(20e6));
    EXPECT_FALSE(app::clock_rate_in_range(24999999.9));
    EXPECT_FALSE(app::clock_rate_in_range(6e9));
    EXPECT_FALSE(app::clock_rate_in_range(5000000000.5));
}

// One digit stands before the point and nine after it, and the exponent is not padded, unlike the
// "E+09" of printf. Rounding can carry through: 1999999999.7 becomes 2.000000000E+9.
TEST(ClockTexts, ActualRateInTenSignificantDigits) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {2.0e9, "2.000000000E+9"},
        {2.5e7, "2.500000000E+7"},
        {500e6, "5.000000000E+8"},
        {1999999999.7, "2.000000000E+9"},
        {123456789012.0, "1.234567890E+11"},
        {1.5, "1.500000000E+0"},
        {0.0, "0.000000000E+0"},
        {2.0e-3, "2.000000000E-3"},
        {3.3333333333e9, "3.333333333E+9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::actual_rate_text(c.rate), c.text);
    }
}

// The rows from 1 to 44 give k times 1e8, with the exponent stepping up at 10: 9 gives "9.000e8"
// and 10 gives "1.000e9". 0 and 45 give no text, and the values outside 0 to 45, negative ones
// included, give "4.000e9".
TEST(ClockTexts, GlitchTestTargets) {
    const struct {
        std::int32_t k;
        const char* text;  // nullptr: target unchanged
    } cases[] = {
        {1, "1.000e8"},  {9, "9.000e8"},
        {10, "1.000e9"}, {11, "1.100e9"},
        {25, "2.500e9"}, {30, "3.000e9"},
        {43, "4.300e9"}, {44, "4.400e9"},
        {0, nullptr},    {45, nullptr},
        {46, "4.000e9"}, {99, "4.000e9"},
        {-1, "4.000e9"}, {std::numeric_limits<std::int32_t>::min(), "4.000e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        const auto text = app::glitch_target_text(c.k);
        if (c.text == nullptr) {
            EXPECT_FALSE(text.has_value());
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, c.text);
        }
    }
}

// Leading blanks, a sign and leading zeros are accepted, but a trailing blank is not. 2147483648,
// one above the int32 maximum, is refused instead of wrapping.
TEST(NumberTexts, DecimalInteger) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"30", 30},
        {"0", 0},
        {"-3", -3},
        {"+7", 7},
        {"  45", 45},
        {"\t99", 99},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"007", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::parse_decimal_integer(c.text), c.value);
    }
    const char* refused[] = {"",    " ",          "abc",         "3.0", "30 ",
                             "$1E", "2147483648", "99999999999", "+",   "1e3"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        try {
            app::parse_decimal_integer(text);
            ADD_FAILURE() << "accepted";
        } catch (const app::AppError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "\"" + std::string(text) + "\" is an invalid integer");
        }
    }
}

// "$", "%", commas and blanks are ignored, so "$150,000 %" gives 150000. A caller cannot tell a
// real 0 from unreadable text, and "12kHz" gives 0, not 12.
TEST(NumberTexts, ParseNumberText) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"$150,000 %", 150000},
        {"100,000.00", 100000},
        {"20,000.00", 20000},
        {"250,000", 250000},
        {"1.5e5", 150000},
        {"%$ ,", 0},
        {"", 0},
        {"abc", 0},
        {"12kHz", 0},
        {"-5", -5},
        {"nan", 0},
        {"inf", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::Parse_Number_Text(c.text), c.value);
    }
}

// Grouping follows rounding, so 999.995 gains a comma as "1,000.00". A negative value that rounds
// to zero loses its sign.
TEST(NumberTexts, RateText) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {100000, "100,000.00"}, {20000, "20,000.00"},      {0, "0.00"},
        {200000, "200,000.00"}, {999.995, "1,000.00"},     {999, "999.00"},
        {1000, "1,000.00"},     {150000.25, "150,000.25"}, {1234567.5, "1,234,567.50"},
        {-1234.5, "-1,234.50"}, {-0.001, "0.00"},          {static_cast<float>(50000), "50,000.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::rate_text(c.rate), c.text);
    }
}

// Eight uppercase hex digits, zero-padded; -1 shows its 32-bit two's complement pattern.
TEST(NumberTexts, RunStatusText) {
    EXPECT_EQ(app::run_status_text(0x33), "00000033h");
    EXPECT_EQ(app::run_status_text(0x77), "00000077h");
    EXPECT_EQ(app::run_status_text(0), "00000000h");
    EXPECT_EQ(app::run_status_text(-1), "FFFFFFFFh");
}

}  // namespace
