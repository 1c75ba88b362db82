// The maker's support contact that the window names to the operator. Change the address here;
// nothing else holds it.
#pragma once

#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view kSupportEmail = "support@veltrane.example";

// Text of the label shown when a board has no calibration table: two lines, the second naming
// the support address in double quotation marks.
inline std::string calibration_error_text(std::string_view address = kSupportEmail) {
    return "Calibration Missing. Download latest code or contact \nVeltrane at \"" +
           std::string(address) + "\".";
}

}  // namespace app
