/*
 * Turns an error code and its detail into the text a client reads, and the code into event
 * register bits. The text is joined from the standard wording and the detail first and made
 * printable last, so the length limit holds for the whole, with escapes counted at their written
 * length.
 */
#include "commands/scpi_error.h"

#include <array>
#include <utility>

namespace qvx::cmd {

std::string_view standard_error_text(ErrorCode code) {
    static constexpr std::array<std::pair<int, std::string_view>, 31> kTexts{{
        {-100, "Command error"},
        {-101, "Invalid character"},
        {-102, "Syntax error"},
        {-103, "Invalid separator"},
        {-104, "Data type error"},
        {-108, "Parameter not allowed"},
        {-109, "Missing parameter"},
        {-113, "Undefined header"},
        {-114, "Header suffix out of range"},
        {-120, "Numeric data error"},
        {-121, "Invalid character in number"},
        {-131, "Invalid suffix"},
        {-138, "Suffix not allowed"},
        {-141, "Invalid character data"},
        {-148, "Character data not allowed"},
        {-151, "Invalid string data"},
        {-160, "Block data error"},
        {-161, "Invalid block data"},
        {-168, "Block data not allowed"},
        {-200, "Execution error"},
        {-221, "Settings conflict"},
        {-222, "Data out of range"},
        {-223, "Too much data"},
        {-224, "Illegal parameter value"},
        {-240, "Hardware error"},
        {-241, "Hardware missing"},
        {-256, "File name not found"},
        {-350, "Queue overflow"},
        {-410, "Query INTERRUPTED"},
        {-420, "Query UNTERMINATED"},
        {0, "No error"},
    }};
    for (const auto& [number, text] : kTexts)
        if (number == static_cast<int>(code)) return text;
    return {};
}

// Stops at the first byte whose written form no longer fits, and does not try shorter ones after
// it. With room for 5, "ab" and a line feed give "ab", as the escape would make 6.
std::string printable(std::string_view text, std::size_t most) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(std::min(text.size(), most));
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 is negative; unsigned, its halves 14 and 9
        // index the digits and give "\xE9".
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127) {
            if (result.size() + 1 > most) break;
            result.push_back(c);
        } else {
            if (result.size() + 4 > most) break;
            result += "\\x";
            result.push_back(kHex[byte >> 4]);
            result.push_back(kHex[byte & 15]);
        }
    }
    return result;
}

std::string scpi_error_text(ErrorCode code, std::string_view detail) {
    const std::string_view standard = standard_error_text(code);
    // A code without a standard text also goes this way, with the detail as the whole message.
    if (standard.empty() || detail.substr(0, standard.size()) == standard) {
        // The detail is the whole text; a blank after the standard text becomes ';'.
        std::string text(detail);
        if (!standard.empty() && text.size() > standard.size() && text[standard.size()] != ';') {
            // "Data out of range 5" becomes "Data out of range;5": the run of blanks and
            // semicolons after the standard text shrinks to one ';'.
            std::size_t rest = standard.size();
            while (rest < text.size() && (text[rest] == ' ' || text[rest] == ';')) ++rest;
            text = std::string(standard) + ";" + text.substr(rest);
        }
        return printable(text, kErrorTextMost);
    }
    // A detail that brings its own separator would otherwise give two in a row.
    while (!detail.empty() && (detail.front() == ' ' || detail.front() == ';'))
        detail.remove_prefix(1);
    if (detail.empty()) return std::string(standard);
    std::string text(standard);
    text.push_back(';');
    text.append(detail);
    return printable(text, kErrorTextMost);
}

// The ranges overlap, so the order counts: -240..-249 must be tested before -200..-299. Thus -241
// gives 8 and -222 gives 16; codes outside the ranges, 0 among them, give no bit.
unsigned event_status_bits(ErrorCode code) {
    const int n = static_cast<int>(code);
    if (n <= -100 && n > -200) return 1u << 5;
    if (n <= -240 && n > -250) return 1u << 3;
    if (n <= -200 && n > -300) return 1u << 4;
    if (n <= -300 && n > -400) return 1u << 3;
    if (n <= -400 && n > -500) return 1u << 2;
    return 0;
}

}  // namespace qvx::cmd
