/*
 * Converts between clock rates and the texts of the clock controls; the range check is a separate
 * step, so a parsed value may still lie outside the limits.
 */
#include "app/clock_texts.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "app/app_error.h"
#include "app/number_texts.h"

namespace app {

double parse_clock_text(std::string_view text) {
    std::string kept(text);
    kept.erase(std::remove(kept.begin(), kept.end(), ','), kept.end());
    const std::optional<double> value = read_float(kept);
    // The message quotes the text after the commas are gone, not as typed.
    if (!value) throw AppError("\"" + kept + "\" is an invalid float");
    return *value;
}

std::string actual_rate_text(double rate) {
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rate,
                                            std::chars_format::scientific, 9);
    std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
    // to_chars writes "2.000000000e+09": upper-case "E", exponent without leading zeros.
    const std::size_t e = text.find('e');
    if (e == std::string::npos) return text;  // "inf", "nan"
    text[e] = 'E';
    // Skips "E" and the sign. The loop leaves the last digit alone, so "E+09" becomes "E+9" and
    // "E+00" becomes "E+0".
    std::size_t digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
    return text;
}

std::optional<std::string> glitch_target_text(std::int32_t k) {
    if (k == 0 || k == 45) return std::nullopt;
    if (k < 0 || k > 45) return std::string("4.000e9");
    if (k < 10) return std::to_string(k) + ".000e8";
    // Integer division and remainder give the two leading digits: 37 gives 3 and 7, so "3.700e9".
    return std::to_string(k / 10) + "." + std::to_string(k % 10) + "00e9";
}

}  // namespace app
