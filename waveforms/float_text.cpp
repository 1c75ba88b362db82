/*
 * Turns decimal text into a long double or a double without regard to the locale. One template
 * first walks the whole text to check its notation, then lets from_chars compute the value, so
 * both public parsers accept the same notation. Failure is nullopt, which float_of_text turns into
 * an exception.
 */
#include "waveforms/float_text.h"

#include <charconv>
#include <stdexcept>

namespace qvx::waves {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the run of digits at `pos`.
std::size_t digits_at(std::string_view text, std::size_t pos) {
    std::size_t n = 0;
    while (pos + n < text.size() && is_digit(text[pos + n])) ++n;
    // 0 when `pos` is at the end of the text or on another character, so callers need no check of
    // their own.
    return n;
}

// The notation checked by hand (from_chars would take "inf", "nan" and hexadecimal floats, and no
// "+"), the value read by from_chars into T.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars starts behind the sign, which is applied at the end.
    const std::size_t start = i;
    const std::size_t whole = digits_at(text, i);
    i += whole;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits_at(text, i);
        i += fraction;
    }
    // One side of the point may be empty: "5." and ".5" pass, "." does not.
    if (whole + fraction == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponent = digits_at(text, i);
        if (exponent == 0) return std::nullopt;
        i += exponent;
    }
    if (i != text.size()) return std::nullopt;

    T value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value,
                                              std::chars_format::general);
    // A value outside T's range fails here: "1e999" is valid notation but gives nullopt as a
    // double.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

std::optional<long double> parse_float(std::string_view text) {
    return parse_decimal<long double>(text);
}

std::optional<double> parse_double(std::string_view text) {
    return parse_decimal<double>(text);
}

std::string invalid_float_message(std::string_view text) {
    std::string message = "\"";
    message += text;
    message += "\" is an invalid float";
    return message;
}

long double float_of_text(std::string_view text) {
    if (const auto value = parse_float(text)) return *value;
    throw std::invalid_argument(invalid_float_message(text));
}

}  // namespace qvx::waves
