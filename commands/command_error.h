// The errors of a command line: in a command file the error ends the processing of the file at the
// failing line, on a socket it goes into the connection's error queue. Its text is what the
// operator is shown; its code is the number a socket client reads with SYSTem:ERRor?.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvx::cmd {

// The error numbers of the instrument server (negative, as test and measurement instruments
// number them).
enum class ErrorCode : int {
    None = 0,
    Syntax = -100,            // an invalid integer, float or flag, a missing token, a bad block
    UnknownKeyword = -113,    // a keyword that is no command
    Driver = -200,            // a driver call returned a non-zero status
    SettingsConflict = -221,  // unload_api from a socket without --allow-remote-unload
    Range = -222,             // a number outside what the command or the card accepts
    TooMuchData = -223,       // a block of more samples than one download takes
    FileOpen = -256,          // a file that cannot be opened, or is outside the server's folder
    QueueOverflow = -350,     // the error queue was full
};

class CommandError : public std::runtime_error {
  public:
    CommandError(ErrorCode code, const std::string& text) : std::runtime_error(text), code_(code) {}
    ErrorCode code() const { return code_; }

  private:
    ErrorCode code_;
};

// "List index (<index>) out of bounds": a token or a line that is not there.
[[noreturn]] void throw_list_error(std::size_t index);
// "Range check error": a number outside what the command accepts.
[[noreturn]] void throw_range_error();
// "Undefined header "<keyword>"", the keyword cut to 1,024 characters and "...".
[[noreturn]] void throw_unknown_keyword(std::string_view keyword);
// "Unable to open file "<path>"".
[[noreturn]] void throw_open_error(std::string_view path);

}  // namespace qvx::cmd
