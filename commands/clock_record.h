// The sample clock that this program's last clock setting of each card reached (the start-up's
// included), for the instrument server's CLOCk? query. Any thread may record and read.
#pragma once

#include <cstdint>

namespace qvx::cmd {

// Records the rate a clock setting of `card` returned (cards 1 to 10; a rate of 0, a failed
// setting, leaves the record as it was).
void record_clock(std::int32_t card, double rate);
// The last recorded rate of `card`; 0 when there is none.
double recorded_clock(std::int32_t card);
// Forgets every record (tests).
void forget_clocks();

}  // namespace qvx::cmd
