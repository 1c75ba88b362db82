/*
 * Searches the dynamic symbol tables of an ELF file held in memory for a defined symbol with a
 * given prefix. The file header leads to the section headers, these to each symbol table and its
 * linked string table. Offsets and sizes come from the file, so each is checked against its length
 * before use.
 */
#include "d2xx/elf_exports.h"

#include <elf.h>

#include <bit>
#include <cstring>
#include <optional>

namespace d2xx {
namespace {

// A record of type T at offset, or nothing when it does not fit in the file.
template <typename T>
std::optional<T> record(std::span<const std::uint8_t> file, std::uint64_t offset) {
    // The offset is tested first, so that the subtraction cannot wrap.
    if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    // Copied, since the offset may not be aligned for T.
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// Whether [offset, offset + size) lies in the file.
bool inside(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t size) {
    // Avoids offset + size, which could overflow: in 100 bytes, offset 90 with size 20 fails as 20
    // > 10.
    return offset <= file.size() && size <= file.size() - offset;
}

}  // namespace

bool defines_dynamic_symbol(std::span<const std::uint8_t> file, std::string_view prefix) {
    const auto header = record<Elf64_Ehdr>(file, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64) {
        return false;
    }
    // Fields are used without byte swapping, so only the native order is accepted.
    const unsigned char order =
        std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (header->e_ident[EI_DATA] != order || header->e_shentsize != sizeof(Elf64_Shdr) ||
        !inside(file, header->e_shoff, std::uint64_t{header->e_shnum} * sizeof(Elf64_Shdr))) {
        return false;
    }
    const auto section = [&](std::uint64_t index) {
        return record<Elf64_Shdr>(file, header->e_shoff + index * sizeof(Elf64_Shdr));
    };
    for (std::uint64_t i = 0; i < header->e_shnum; ++i) {
        const auto symbols = section(i);
        // sh_link is the index of the string table that holds this table's names.
        if (!symbols || symbols->sh_type != SHT_DYNSYM || symbols->sh_link >= header->e_shnum ||
            !inside(file, symbols->sh_offset, symbols->sh_size)) {
            continue;
        }
        const auto strings = section(symbols->sh_link);
        if (!strings || !inside(file, strings->sh_offset, strings->sh_size)) continue;
        const std::string_view names(
            reinterpret_cast<const char*>(file.data()) + strings->sh_offset, strings->sh_size);
        for (std::uint64_t n = 0; n < symbols->sh_size / sizeof(Elf64_Sym); ++n) {
            const auto symbol = record<Elf64_Sym>(file, symbols->sh_offset + n * sizeof(Elf64_Sym));
            // An undefined symbol is an import, not something the library provides.
            if (!symbol || symbol->st_shndx == SHN_UNDEF || symbol->st_name >= names.size())
                continue;
            const unsigned char binding = ELF64_ST_BIND(symbol->st_info);
            if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
            const std::string_view rest = names.substr(symbol->st_name);
            // The name ends at its NUL, or at the table's end when there is none.
            if (rest.substr(0, rest.find('\0')).starts_with(prefix)) return true;
        }
    }
    return false;
}

}  // namespace d2xx
