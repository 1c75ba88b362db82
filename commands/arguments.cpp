/*
 * Reads typed arguments out of a tokenised command line. The work is layered: token_at checks the
 * position, a parse function returns an empty optional for text it cannot read, and the argument
 * readers turn that into a CommandError naming the text. The parse functions do not throw errors
 * of their own for bad text, so they also serve callers that only want to try a notation.
 */
#include "commands/arguments.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "commands/command_error.h"
#include "waveforms/float_text.h"
#include "waveforms/wave_text.h"

namespace qvx::cmd {

// The index is the position in the token list, counted from 0.
void throw_list_error(std::size_t index) {
    throw CommandError(ErrorCode::Syntax,
                       "List index (" + std::to_string(index) + ") out of bounds");
}

void throw_range_error() {
    throw CommandError(ErrorCode::Range, "Range check error");
}

void throw_unknown_keyword(std::string_view keyword) {
    throw CommandError(ErrorCode::UnknownKeyword,
                       "Undefined header \"" + waves::quoted_text(keyword) + "\"");
}

void throw_open_error(std::string_view path) {
    throw CommandError(ErrorCode::FileOpen, waves::unable_to_open_message(path));
}

namespace {

// The phrase in `what` brings its own leading blank, so the token 12a reads "12a" is an invalid
// integer. The 2 in the reserved size is for the quotation marks.
[[noreturn]] void throw_invalid(std::string_view text, std::string_view what) {
    std::string message;
    const std::string quoted = waves::quoted_text(text);
    message.reserve(quoted.size() + what.size() + 2);
    message.append("\"").append(quoted).append("\"").append(what);
    throw CommandError(ErrorCode::Syntax, message);
}

// Changes A to Z only and does not consult the locale, so keywords compare the same on every
// system.
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
    // The range is tested before the cast narrows the value: 2147483647 passes and 2147483648 does
    // not. Too large a number and a text that is no number give the same empty result, so
    // int_argument calls both an invalid integer.
    const auto value = waves::parse_integer(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<double> parse_float(std::string_view text) {
    // A token never starts with a blank; the waveform files' notation otherwise.
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) return std::nullopt;
    return waves::parse_double(text);
}

std::optional<bool> parse_flag(std::string_view text) {
    if (same_word(text, "true")) return true;
    if (same_word(text, "false")) return false;
    // Integers are tried first for their extra notations, then floating point for the rest: "$0"
    // is false by the first, 0.5 is true by the second.
    if (const auto value = waves::parse_integer(text)) return *value != 0;
    if (const auto value = parse_float(text)) return *value != 0.0;
    return std::nullopt;
}

const std::string& token_at(const TokenList& tokens, std::size_t position) {
    // The error call throws, so the index below is in range. The reference returned points into
    // the token list and lasts no longer than it.
    if (position >= tokens.size()) throw_list_error(position);
    return tokens[position];
}

std::int32_t int_argument(const TokenList& tokens, std::size_t position) {
    const std::string& text = token_at(tokens, position);
    const auto value = parse_int32(text);
    if (!value) throw_invalid(text, " is an invalid integer");
    return *value;
}

std::uint32_t count_argument(const TokenList& tokens, std::size_t position) {
    const std::int32_t value = int_argument(tokens, position);
    // Tested before the cast, which would turn -1 into 4294967295. Since the value came through
    // int_argument, the largest count is 2147483647.
    if (value < 0) throw_range_error();
    return static_cast<std::uint32_t>(value);
}

double float_argument(const TokenList& tokens, std::size_t position) {
    const std::string& text = token_at(tokens, position);
    const auto value = parse_float(text);
    if (!value) throw_invalid(text, " is an invalid float");
    return *value;
}

bool flag_argument(const TokenList& tokens, std::size_t position) {
    const std::string& text = token_at(tokens, position);
    const auto value = parse_flag(text);
    if (!value) throw_invalid(text, " is not a valid boolean.");
    return *value;
}

}  // namespace qvx::cmd
