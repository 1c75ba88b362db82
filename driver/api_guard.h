// The C boundary of the driver: no exception leaves an exported function. Each export runs its
// body inside a guard that turns an exception into the function's failure value:
//
//     QVX_API int32_t Quorvex_Close(int32_t card) {
//         return guard_status(__func__, [&] {
//             CardLock lock(card);
//             return USB_Close(card);
//         });
//     }
//
// guard_status returns QVX_OUT_OF_MEMORY for std::bad_alloc and QVX_INTERNAL_ERROR for anything
// else; guard returns the one failure value given (for the functions without a status). The first
// exception in the process is written to standard error as one line naming the function and the
// exception; later ones are not logged, so a program that keeps retrying cannot flood its log.
//
// What the exception leaves behind is put right by the objects it unwinds: the card's lock
// (CardLock) is released, and an action (Transaction) left by an exception drops the writes it had
// collected and puts the shadows back.
//
// Exports call one another only through driver functions that are not guarded, so that an
// exception reaches the outermost export and is reported by it.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "driver/quorvex_api.h"

namespace qvx {

// Writes the line for the exception being handled if it is the first in the process, and tells
// whether it is std::bad_alloc. Only for use inside a catch handler.
bool report_exception(const char* function) noexcept;

namespace detail {
// Runs body; an exception that leaves it is reported and on_exception(is std::bad_alloc) gives
// the result instead.
template <typename Body, typename OnException>
std::invoke_result_t<Body&> run_guarded(const char* function, Body& body,
                                        OnException on_exception) {
    try {
        return body();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;  // the calling thread is being cancelled: its unwinding must go on
#endif
    } catch (...) {
        return on_exception(report_exception(function));
    }
}
}  // namespace detail

// Any exception gives `failure` (the functions without a status).
template <typename Result, typename Body>
Result guard(const char* function, Result failure, Body&& body) {
    static_assert(std::is_same_v<std::invoke_result_t<Body&>, Result>,
                  "the failure value has the function's return type");
    return detail::run_guarded(function, body, [&](bool) { return failure; });
}

// A function without a result (SetCardName): an exception only ends the call.
template <typename Body>
void guard(const char* function, Body&& body) {
    static_assert(std::is_void_v<std::invoke_result_t<Body&>>);
    detail::run_guarded(function, body, [](bool) {});
}

// A function that returns a status: QVX_OUT_OF_MEMORY for std::bad_alloc, QVX_INTERNAL_ERROR for
// any other exception.
template <typename Body>
std::int32_t guard_status(const char* function, Body&& body) {
    static_assert(std::is_same_v<std::invoke_result_t<Body&>, std::int32_t>,
                  "a status is an int32_t");
    return detail::run_guarded(function, body, [](bool out_of_memory) -> std::int32_t {
        return out_of_memory ? QVX_OUT_OF_MEMORY : QVX_INTERNAL_ERROR;
    });
}

}  // namespace qvx
