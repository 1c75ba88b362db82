// Replays a trace of D2XX calls (the simulator's trace, or the USB trace of any backend) into the
// card simulator: the trace's writes go to simulated cards, and each read and queue status the
// trace recorded is compared with what the simulated card answers. A trace from real hardware so
// checks the simulator, and a problem met in the field can be sent and studied as one file.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace sim::trace {

struct ReplayResult {
    enum class Outcome { Same, Differs, Unreadable };
    Outcome outcome = Outcome::Same;
    std::size_t line = 0;  // the line that differs or cannot be read; Same: the lines read
    std::string message;
};

// Replays the trace read from in. devices is the simulator's device list (as QUORVEX_SIM); empty,
// it is made from the trace's detail lines (descriptions and serial numbers as listed). Calls the
// traced program made that failed are not replayed (how much of a failed write reached the card
// is not known). A read differs when the simulated card returns other bytes; a queue status when
// the simulated card has fewer bytes queued than the traced one (more is only a slower card).
// The simulator is configured afresh and left as the replay leaves it.
ReplayResult replay(std::istream& in, std::string_view devices);

}  // namespace sim::trace
