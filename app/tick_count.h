// The millisecond tick count with which the open and close commands time themselves.
#pragma once

#include <cstdint>

namespace app {

// Low 32 bits of a monotonic millisecond count.
std::uint32_t tick_count_ms();

// Milliseconds between two tick counts, across a wrap of the 32-bit count.
constexpr std::uint32_t elapsed_ms(std::uint32_t start, std::uint32_t end) {
    return end - start;
}

}  // namespace app
