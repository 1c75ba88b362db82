// What a status of the driver means, for every front end that reports one: the window's memo, the
// command-file reports, the instrument server's error queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvx::cards {

// The D2XX name of an FTDI status the driver passed on ("FT_IO_ERROR" for 4); "" for any other
// value.
std::string_view ftdi_status_name(std::int32_t status);

// What a status means, in a few words: the D2XX name of an FTDI status, a phrase for the driver's
// own codes, "unknown status" otherwise.
std::string status_meaning(std::int32_t status);

// A driver call that returned a non-zero status.
struct DriverReport {
    std::string function;  // "Quorvex_CreateSingleSegment"
    std::int32_t status = 0;
    std::string meaning;  // empty: status_meaning(status)
    // "<function> returned <status> (<meaning>)"
    std::string text() const;
};

}  // namespace qvx::cards
