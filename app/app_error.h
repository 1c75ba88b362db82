// The error type of the application's logic: its text is what the general error report shows.
#pragma once

#include <stdexcept>
#include <string>

namespace app {

class AppError : public std::runtime_error {
  public:
    explicit AppError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace app
