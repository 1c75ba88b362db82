// The dynamic-symbol reader of library files (d2xx/elf_exports.h): any bytes, never a read out of
// bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "d2xx/elf_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d2xx::defines_dynamic_symbol(std::span(data, size), "libusb_");
    return 0;
}
