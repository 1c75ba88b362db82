// What a shared library exports, read from its file without loading it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace d2xx {

// Whether the ELF file (its bytes; 64-bit, this machine's byte order) defines a global or weak
// dynamic symbol whose name begins with prefix. Anything that is not such a file, or is cut
// short, defines none.
bool defines_dynamic_symbol(std::span<const std::uint8_t> file, std::string_view prefix);

}  // namespace d2xx
