// The argument notations of the command file.
//
// Integer: the waveform files' notation (optional leading blanks or tabs, optional sign, decimal,
// or hexadecimal after "$", "x", "X" or "0x", binary after "%", octal after "&"), and the value
// must fit a signed 32-bit integer. Floating point: decimal with "." as the decimal point whatever
// the locale, optional sign and exponent. Flag: a number (0 false, any other value true) or the
// word True or False in any letter case.
//
// Each reader takes the token at a position of the line: a position the line does not have is the
// list error, a text that is not of the notation the matching "invalid" error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/line_tokens.h"

namespace qvx::cmd {

std::optional<std::int32_t> parse_int32(std::string_view text);
std::optional<double> parse_float(std::string_view text);
std::optional<bool> parse_flag(std::string_view text);

// The token at `position`, or the list error.
const std::string& token_at(const TokenList& tokens, std::size_t position);

std::int32_t int_argument(const TokenList& tokens, std::size_t position);
// An integer that the driver takes as an unsigned or count parameter: negative is the range error.
std::uint32_t count_argument(const TokenList& tokens, std::size_t position);
double float_argument(const TokenList& tokens, std::size_t position);
bool flag_argument(const TokenList& tokens, std::size_t position);

// Letter case of ASCII ignored.
bool same_word(std::string_view a, std::string_view b);

}  // namespace qvx::cmd
