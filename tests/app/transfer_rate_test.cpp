// The transfer-rate line of the debug page.
#include "app/transfer_rate.h"

#include <gtest/gtest.h>

namespace {

// Checks the debug page's transfer-rate line word for word, one table row per outcome: a rate, a
// time too short to measure, a failed download.
TEST(TransferRate, Texts) {
    struct Case {
        std::uint64_t samples;
        // The divisor is ms plus 0.001, so 16775168 samples in 1 ms give 16758.410, not 16775.168.
        std::uint32_t ms;
        // Nonzero outranks the time: 0 ms with status 103 reads as failed.
        std::int32_t status;
        const char* expected;
    } const cases[] = {
        {1'048'576, 85, 0, "Transfer Rate (MSPS) = 12.336 ( 1048576 Samples in 85 mSec )"},
        {128, 0, 0, "Transfer Rate (MSPS) = n/a (time less than 1 msec)"},
        {16, 1, 0, "Transfer Rate (MSPS) = 0.016 ( 16 Samples in 1 mSec )"},
        {16'775'168, 1, 0, "Transfer Rate (MSPS) = 16758.410 ( 16775168 Samples in 1 mSec )"},
        {48, 4000, 0, "Transfer Rate (MSPS) = 0.000 ( 48 Samples in 4000 mSec )"},
        {16'775'168, 0, 103, "Transfer Rate (MSPS) = n/a (download failed, status 103)"},
        {1024, 12, 4, "Transfer Rate (MSPS) = n/a (download failed, status 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(app::transfer_rate_text(c.samples, c.ms, c.status), c.expected);
    }
}

}  // namespace
