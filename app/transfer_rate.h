// The transfer-rate line of the debug page (Temp_Label) after a single-segment download.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// "Transfer Rate (MSPS) = 12.336 ( 1048576 Samples in 85 mSec )" for a download of `samples`
// samples that took `elapsed_ms` milliseconds: the rate S / ((t + 0.001) / 1000) / 1,000,000
// with three decimals. A download shorter than a millisecond has no rate ("n/a"); one that the
// driver refused or that failed (a status other than 0) is no transfer and says so, with the
// status.
std::string transfer_rate_text(std::uint64_t samples, std::uint32_t elapsed_ms,
                               std::int32_t status);

}  // namespace app
