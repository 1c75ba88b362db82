/*
 * Holds one process-wide flag as a lock-free atomic, so that a signal handler can set it without a
 * lock.
 */
#include "commands/stop_request.h"

#include <atomic>

namespace qvx::cmd {
namespace {

std::atomic<bool> stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void request_stop() noexcept {
    stop.store(true);
}

bool stop_requested() noexcept {
    return stop.load();
}

void clear_stop_request() noexcept {
    stop.store(false);
}

}  // namespace qvx::cmd
