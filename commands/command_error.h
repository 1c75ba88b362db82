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
    Syntax = -100,  // an invalid integer, float or flag, a missing token (command error)
    InvalidCharacter = -101,
    SyntaxError = -102,
    InvalidSeparator = -103,
    DataType = -104,
    ParameterNotAllowed = -108,  // more parameters than the header takes
    MissingParameter = -109,
    UnknownKeyword = -113,    // a keyword that is no command
    SuffixOutOfRange = -114,  // a header suffix (channel, marker) the card does not have
    NumericData = -120,
    InvalidNumber = -121,
    InvalidSuffix = -131,  // a unit the parameter does not take
    SuffixNotAllowed = -138,
    InvalidCharacterData = -141,
    CharacterDataNotAllowed = -148,
    StringData = -151,
    BlockData = -160,
    InvalidBlockData = -161,  // "#0" or a malformed block header
    BlockNotAllowed = -168,   // a block where the header takes none
    Driver = -200,            // a driver call returned a non-zero status (execution error)
    SettingsConflict = -221,  // unload_api without --allow-remote-unload; a closed or locked card
    Range = -222,             // a number outside what the command or the card accepts
    TooMuchData = -223,       // a block of more samples than one download takes
    IllegalValue = -224,      // a value the parameter does not take
    Hardware = -240,          // the card failed a check
    HardwareMissing = -241,   // no card of that number
    FileOpen = -256,          // a file that cannot be opened, or is outside the server's folder
    QueueOverflow = -350,     // the error queue was full
    QueryInterrupted = -410,
    QueryUnterminated = -420,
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
