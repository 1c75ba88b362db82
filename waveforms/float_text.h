// Decimal numbers in text, with "." as the decimal point whatever the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvx::waves {

// Reads a decimal number: optional leading blanks or tabs, an optional sign, digits with an
// optional "." and fraction, an optional exponent ("e" or "E", optional sign, digits); nothing
// after it. The value is the nearest in the 80-bit extended format. nullopt for any other text.
std::optional<long double> parse_float(std::string_view text);
// The same notation read into a double; nullopt as well for a value beyond a double's range.
std::optional<double> parse_double(std::string_view text);

// "<text>" is an invalid float
std::string invalid_float_message(std::string_view text);

// parse_float, or std::invalid_argument with the invalid-float text.
long double float_of_text(std::string_view text);

}  // namespace qvx::waves
