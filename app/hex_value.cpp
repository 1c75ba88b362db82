/*
 * Maps a register's name to its index in a fixed table, and hexadecimal text to a number. The
 * order of the table is therefore the register numbering, and both parsers refuse input by
 * throwing AppError with the text quoted.
 */
#include "app/hex_value.h"

#include <array>
#include <string>

#include "app/app_error.h"

namespace app {
namespace {

constexpr std::array<std::string_view, 4> kRegisterNames = {"Cmd_Reg", "Num_Blocks_Reg",
                                                            "End_Addr_Reg", "Ctrl_Reg"};
constexpr std::uint32_t kLargestValue = 0x7FFFFFFF;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::uint8_t parse_register_choice(std::string_view text) {
    for (std::size_t i = 0; i < kRegisterNames.size(); ++i) {
        if (text == kRegisterNames[i]) return static_cast<std::uint8_t>(i);
    }
    throw AppError("\"" + std::string(text) + "\" is not a register that can be written");
}

std::uint32_t parse_register_value(std::string_view text) {
    if (text.empty()) throw AppError("\"\" is an invalid integer");
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) throw AppError("\"" + std::string(text) + "\" is an invalid integer");
        value = value * 16 + static_cast<unsigned>(digit);
        // Tested after each digit, so the 64-bit value cannot wrap however long the text is:
        // "80000000" stands at 0x8000000 after seven digits and is refused at the eighth.
        if (value > kLargestValue) {
            throw AppError("\"" + std::string(text) +
                           "\" is out of range: register values are 0 to 7FFFFFFF");
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace app
