// The error that ends the processing of a command file at the failing line; its text is what the
// operator is shown.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvx::cmd {

class CommandError : public std::runtime_error {
  public:
    explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// "List index (<index>) out of bounds": a token or a line that is not there.
[[noreturn]] void throw_list_error(std::size_t index);
// "Range check error": a number outside what the command accepts.
[[noreturn]] void throw_range_error();

}  // namespace qvx::cmd
