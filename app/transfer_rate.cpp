/*
 * Formats the outcome of a download as one line; status is tested before time, so a failed
 * download shows no rate.
 */
#include "app/transfer_rate.h"

#include <cstdio>

namespace app {

std::string transfer_rate_text(std::uint64_t samples, std::uint32_t elapsed_ms,
                               std::int32_t status) {
    const std::string head = "Transfer Rate (MSPS) = ";
    if (status != 0) return head + "n/a (download failed, status " + std::to_string(status) + ")";
    if (elapsed_ms == 0) return head + "n/a (time less than 1 msec)";
    // 1048576 samples in 85 ms: 85.001 / 1000 = 0.085001 s, which gives 12.336 million per second.
    const long double rate =
        static_cast<long double>(samples) / ((elapsed_ms + 0.001L) / 1000.0L) / 1'000'000.0L;
    char number[64];
    std::snprintf(number, sizeof number, "%.3Lf", rate);
    return head + number + " ( " + std::to_string(samples) + " Samples in " +
           std::to_string(elapsed_ms) + " mSec )";
}

}  // namespace app
