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

// What the live USB backend says stood in the way of a Quorvex_Open that returned status (a node
// this user may not open, a kernel driver holding the bridge, another program holding it, a vendor
// library that could not be loaded): its one-line diagnostic, read now. "" after a successful
// open, for a card number the driver refused before looking at the bus, and when the backend has
// nothing to say.
std::string open_failure_diagnostic(std::int32_t status);

// A driver call that returned a non-zero status.
struct DriverReport {
    std::string function;  // "Quorvex_CreateSingleSegment"
    std::int32_t status = 0;
    std::string meaning;  // empty: status_meaning(status)
    // What the USB backend said when the report was made, for a failed Quorvex_Open; every front
    // end that reports one (command files, the socket, the log) shows it without asking.
    std::string detail =
        function == kOpenFunction ? open_failure_diagnostic(status) : std::string();
    // "<function> returned <status> (<meaning>)", then ": <detail>" when there is one
    std::string text() const;

    static constexpr std::string_view kOpenFunction = "Quorvex_Open";
};

}  // namespace qvx::cards
