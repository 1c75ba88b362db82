/*
 * Converts between texts and numbers without consulting the locale. A floating-point text loses
 * its surrounding blanks and one sign, has its whole form checked and is only then converted; the
 * rate reader drops its extra characters first and takes the same path. Unreadable input ends as
 * an empty optional, an exception or 0, depending on the function.
 */
#include "app/number_texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/app_error.h"

namespace app {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits with an optional "." (at least one digit) and an optional exponent, no sign: the only
// forms read_float hands to from_chars, which would also take "inf", "nan" and the like.
bool plain_decimal(std::string_view text) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // Both sides of the point add to one count, so "5." and ".5" pass while "." and the empty text
    // fail.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == exponent_start) return false;
    }
    return i == text.size();
}

}  // namespace

std::optional<double> read_float(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        // from_chars takes no leading "+", so the sign is removed here and applied at the end; a
        // second sign, as in "+-3", then fails the form check.
        text.remove_prefix(1);
    }
    if (!plain_decimal(text)) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::int32_t parse_decimal_integer(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    std::int64_t value = 0;
    // Ten digits hold every 32-bit value and cannot overflow the 64-bit one. Leading zeros count
    // towards the ten. Negating in 64 bits lets "-2147483648" through, while "2147483648" fails
    // the range test.
    const bool digits_only =
        !rest.empty() && rest.size() <= 10 &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return is_digit(c); });
    if (digits_only) {
        std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (negative) value = -value;
    }
    if (!digits_only || value < INT32_MIN || value > INT32_MAX) {
        throw AppError("\"" + std::string(text) + "\" is an invalid integer");
    }
    return static_cast<std::int32_t>(value);
}

double Parse_Number_Text(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        // These go wherever they stand, so "1,5" reads as 15.
        if (c != '%' && c != '$' && c != ' ' && c != ',') kept.push_back(c);
    }
    return read_float(kept).value_or(0.0);
}

std::string rate_text(double rate) {
    if (std::isnan(rate)) return "NaN";
    if (std::isinf(rate)) return rate < 0 ? "-Inf" : "Inf";
    // The largest double has 309 integer digits; with sign, point and two decimals that makes 313
    // characters.
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rate,
                                            std::chars_format::fixed, 2);
    std::string plain(buffer.data(), error == std::errc() ? end : buffer.data());
    // A small negative rate such as -0.001 rounds to "-0.00".
    if (plain == "-0.00") plain = "0.00";
    // Keeps a comma from following the minus: in "-100000.00" the point is at 7, one comma goes in
    // at 4, and the loop ends there with "-100,000.00".
    const std::size_t sign = plain.front() == '-' ? 1 : 0;
    const std::size_t point = plain.find('.');
    // Group separators from the point leftwards, every three digits.
    for (std::size_t at = point; at > sign + 3; at -= 3) plain.insert(at - 3, 1, ',');
    return plain;
}

std::string run_status_text(std::int32_t status) {
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%08Xh", static_cast<std::uint32_t>(status));
    return buffer.data();
}

}  // namespace app
