/*
 * Pins down how command arguments are read, in two layers. The parse functions turn a text into a
 * value or nullopt and never fall back to a partial result, while the argument functions pick a
 * token by index and throw a CommandError whose wording is part of the contract. The error tests
 * split a line into a TokenList, run one reader on it and compare the message.
 */
#include "commands/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/command_error.h"

namespace {

using qvx::cmd::CommandError;
using qvx::cmd::TokenList;

TEST(Arguments, IntegerNotation) {
    // A sign comes before the base prefix, so -$10 is -16; $, x and 0x mean base 16, % base 2 and
    // & base 8. A prefix without digits, trailing characters and values beyond 32 bits give
    // nullopt. The smallest value is written as a subtraction because 2147483648 does not fit an
    // int literal.
    const struct {
        std::string_view text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"+7", 7},
        {"$FF", 255},
        {"x1f", 31},
        {"X10", 16},
        {"0x10", 16},
        {"%101", 5},
        {"&17", 15},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"1.5", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(qvx::cmd::parse_int32(c.text), c.value);
    }
}

TEST(Arguments, FloatNotationWhateverTheLocale) {
    // Only a point separates decimals and the whole text must be used up, so 2,5 and 1e fail.
    // Infinity, NaN and an overflowing 1e999 are refused too, so a parsed value is a finite
    // number.
    const struct {
        std::string_view text;
        std::optional<double> value;
    } cases[] = {
        {"2.0e9", 2.0e9},
        {"2.5E9", 2.5e9},
        {"1000000000", 1e9},
        {"-1.5", -1.5},
        {"+3", 3.0},
        {".5", 0.5},
        {"1e-3", 1e-3},
        {"2,5", std::nullopt},
        {"", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(qvx::cmd::parse_float(c.text), c.value);
    }
}

TEST(Arguments, FlagNotation) {
    // A number is true when it is not zero, without rounding: 0.5 is true. Integer prefixes work
    // here as well, and the two words match in any letter case but only in full.
    const struct {
        std::string_view text;
        std::optional<bool> value;
    } cases[] = {
        {"0", false},          {"1", true},        {"-1", true},
        {"2", true},           {"$0", false},      {"0.0", false},
        {"0.5", true},         {"True", true},     {"TRUE", true},
        {"tRuE", true},        {"false", false},   {"False", false},
        {"yes", std::nullopt}, {"", std::nullopt}, {"truex", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(qvx::cmd::parse_flag(c.text), c.value);
    }
}

// Takes a plain function pointer, so the table's lambdas may capture nothing. An exception of
// another type is not caught and fails the test.
std::string error_of(void (*read)(const TokenList&), std::string_view line) {
    TokenList tokens;
    tokens.split(line);
    try {
        read(tokens);
    } catch (const CommandError& error) {
        // The text is copied into the returned string before the exception object is gone.
        return error.what();
    }
    return "no error";
}

TEST(Arguments, ErrorTexts) {
    // Index 0 is the command word, so "Open" alone has no index 1, and an empty line has no token
    // at all. A quoted "a b" is one token without its quotes; the message adds its own. A count
    // refuses -1 as out of range but takes 0.
    const struct {
        void (*read)(const TokenList&);
        std::string_view line;
        std::string message;
    } cases[] = {
        {[](const TokenList& t) { qvx::cmd::int_argument(t, 1); }, "Open",
         "List index (1) out of bounds"},
        {[](const TokenList& t) { qvx::cmd::int_argument(t, 1); }, "Open x",
         "\"x\" is an invalid integer"},
        {[](const TokenList& t) { qvx::cmd::int_argument(t, 1); }, "Open \"a b\"",
         "\"a b\" is an invalid integer"},
        {[](const TokenList& t) { qvx::cmd::count_argument(t, 1); }, "X -1", "Range check error"},
        {[](const TokenList& t) { qvx::cmd::count_argument(t, 1); }, "X 0", "no error"},
        {[](const TokenList& t) { qvx::cmd::float_argument(t, 2); }, "SetClkRate 1 fast",
         "\"fast\" is an invalid float"},
        {[](const TokenList& t) { qvx::cmd::float_argument(t, 2); }, "SetClkRate 1",
         "List index (2) out of bounds"},
        {[](const TokenList& t) { qvx::cmd::flag_argument(t, 2); }, "SelExtTrig 1 on",
         "\"on\" is not a valid boolean."},
        {[](const TokenList& t) { qvx::cmd::token_at(t, 0); }, "", "List index (0) out of bounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(error_of(c.read, c.line), c.message);
    }
}

}  // namespace
