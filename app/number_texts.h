// Number texts of the window: reading the operator's texts and writing the values the card
// reached. "." is the decimal point whatever the locale. Texts that must be numbers throw
// AppError with the text that the general error report shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// A floating-point text: optional sign, decimal digits with an optional "." and an optional
// exponent ("2.5e9", "500.0e6", ".5", "+3"), blanks or tabs around it allowed. nullopt when the
// text is anything else or does not give a finite double.
std::optional<double> read_float(std::string_view text);

// A decimal integer text: optional leading blanks or tabs, optional sign, decimal digits, nothing
// after them, within 32 bits. Anything else throws "\"<text>\" is an invalid integer".
std::int32_t parse_decimal_integer(std::string_view text);

// Rate texts: every "%", "$", " " and "," removed, the rest read as a floating-point number;
// 0 when it cannot be read ("$150,000 %" gives 150000).
double Parse_Number_Text(std::string_view text);

// A rate with two decimals and "," between groups of three integer digits: 100000 gives
// "100,000.00", 0 gives "0.00".
std::string rate_text(double rate);

// The card's run status as 8 upper-case hexadecimal digits and "h": 0x33 gives "00000033h".
std::string run_status_text(std::int32_t status);

}  // namespace app
