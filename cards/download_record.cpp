/*
 * Keeps the process's one download observer behind a mutex that stays locked while it runs, with
 * an atomic flag that spares a note the lock when none is installed.
 */
#include "cards/download_record.h"

#include <mutex>
#include <utility>

namespace qvx::cards {
namespace {

std::mutex& observer_mutex() {
    static std::mutex mutex;
    return mutex;
}

DownloadObserver& observer() {
    static DownloadObserver instance;
    return instance;
}

}  // namespace

namespace detail {
std::atomic<bool> observed{false};

void deliver(const DownloadRecord& record) {
    const std::scoped_lock lock(observer_mutex());
    // Tested again under the lock, since the observer may have been removed after the flag was
    // read. It must not call set_download_observer, which would lock the same mutex again.
    if (observer()) observer()(record);
}
}  // namespace detail

void set_download_observer(DownloadObserver new_observer) {
    const std::scoped_lock lock(observer_mutex());
    observer() = std::move(new_observer);
    detail::observed.store(static_cast<bool>(observer()), std::memory_order_release);
}

}  // namespace qvx::cards
