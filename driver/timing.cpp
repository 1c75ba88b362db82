/*
 * Waits go through one shared replaceable function, or block the calling thread while it is empty.
 */
#include "driver/timing.h"

#include <chrono>
#include <thread>
#include <utility>

namespace qvx {
namespace {
SleepFunction& hook() {
    // Built on first call, so it is usable even during static initialisation.
    static SleepFunction function;
    return function;
}
}  // namespace

void sleep_ms(unsigned milliseconds) {
    if (hook()) {
        hook()(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void set_sleep_function(SleepFunction function) {
    hook() = std::move(function);
}

}  // namespace qvx
