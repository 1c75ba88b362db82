// The text of the simulator's trace (QUORVEX_SIM_TRACE), which the USB trace of any backend
// (QUORVEX_USB_TRACE) shares: one call per line, fields separated by one space, numbers and bytes
// in lower-case hexadecimal without prefix. Written by the simulator and the D2XX dispatch, read
// back by quorvex-replay.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::trace {

std::string hex(std::uint64_t value);
// One run of hex pairs, "" for no byte.
std::string hex_bytes(std::span<const std::uint8_t> bytes);

enum class Kind { List, Detail, Open, Close, BitMode, Timeouts, Write, Read, Status, Meet };

// One line of a trace. Fields a call did not give ("-") are empty optionals; "meet" lines (a
// test switch of the simulator) carry nothing more.
struct Call {
    Kind kind = Kind::List;
    std::uint32_t device = 0;  // the device's list position (list: the count, detail: the index)
    std::uint32_t status = 0;
    // bitmode: mask, mode; timeouts: read, write; read: bytes asked for; status: rx, tx, event;
    // detail: flags, type, id, location
    std::optional<std::uint32_t> values[4];
    std::vector<std::uint8_t> bytes;        // write: bytes taken; read: bytes returned;
                                            // detail: the serial number
    std::vector<std::uint8_t> description;  // detail: the description
};

// Reads one line (without its end of line) into call; on failure says why in error and returns
// false. Nothing is reserved before the line's length is known to be right.
bool parse_line(std::string_view line, Call& call, std::string& error);

}  // namespace sim::trace
