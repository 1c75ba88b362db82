/*
 * Counts on the steady clock, which wall-clock changes do not move; the cast makes it wrap.
 */
#include "app/tick_count.h"

#include <chrono>

namespace app {

std::uint32_t tick_count_ms() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace app
