// Waits of the driver (reset pulse, read polling). Tests replace the sleep with a recorder so that
// they run fast and can assert the waits.
#pragma once

#include <functional>

namespace qvx {

using SleepFunction = std::function<void(unsigned milliseconds)>;

void sleep_ms(unsigned milliseconds);

// Replaces the sleep; an empty function restores the real one.
void set_sleep_function(SleepFunction function);

}  // namespace qvx
