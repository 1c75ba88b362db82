/*
 * Rethrows the exception a catch handler is holding to learn its type, and logs the first one in
 * the process.
 */
#include "driver/api_guard.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <new>

namespace qvx {

bool report_exception(const char* function) noexcept {
    bool out_of_memory = false;
    const char* what = "an exception of unknown type";
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        out_of_memory = true;
        what = e.what();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    static std::atomic<bool> logged{false};
    // exchange returns the old value, so of several threads failing together exactly one sees
    // false and prints.
    if (!logged.exchange(true)) {
        // fprintf: no allocation, and one call writes the whole line.
        std::fprintf(stderr, "libquorvex_64: %s failed: %s (later exceptions are not logged)\n",
                     function, what);
    }
    return out_of_memory;
}

}  // namespace qvx
