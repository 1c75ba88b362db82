// Input checks of the diagnostics page's register write: the register chosen by name and the
// value typed as hexadecimal digits. Refusals throw AppError with the text to report.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

// Register number 0..3 of "Cmd_Reg", "Num_Blocks_Reg", "End_Addr_Reg" or "Ctrl_Reg"; any other
// text (the list also accepts typed text) is refused.
std::uint8_t parse_register_choice(std::string_view text);

// Hexadecimal digits only (no prefix, sign or blanks), value 0 to 7FFFFFFF; anything else is
// refused.
std::uint32_t parse_register_value(std::string_view text);

}  // namespace app
