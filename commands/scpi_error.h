// The texts of the instrument server's errors as SCPI instruments give them: the standard's text
// for the code, then ';' and a short detail naming the value and the limit
// ("Data out of range;16777216 samples, at most 16777055 on this card"). A text holds printable
// ASCII only (any other byte as \xHH) and at most 255 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/command_error.h"

namespace qvx::cmd {

inline constexpr std::size_t kErrorTextMost = 255;

// The standard's text for a code ("Undefined header" for -113); "" for a code without one.
std::string_view standard_error_text(ErrorCode code);

// "<standard text>;<detail>" (the standard text alone for an empty detail), made printable and
// cut. A detail that already begins with the standard text is taken as the whole text.
std::string scpi_error_text(ErrorCode code, std::string_view detail);

// The text with every byte outside printable ASCII written as \xHH, cut to `most` characters
// (an escape is never cut in half).
std::string printable(std::string_view text, std::size_t most);

// The bits of the standard event status register an error sets: command error (bit 5) for
// -100..-199, execution error (bit 4) for -200..-299 but the hardware errors, device-dependent
// error (bit 3) for -300..-399 and the hardware errors (-240..-249), query error (bit 2) for
// -400..-499.
unsigned event_status_bits(ErrorCode code);

}  // namespace qvx::cmd
