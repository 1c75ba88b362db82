// The writes a simulated device received, decoded into register writes and block streams, so that
// tests can compare whole sequences.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/simulator.h"

namespace qvx::test {

struct Transfer {
    unsigned destination = 0;           // register 0..9, or block port 10 / 11
    std::uint32_t value = 0;            // register value
    std::vector<std::uint8_t> payload;  // block bytes after the header

    bool is_block() const { return destination >= 10; }
    friend bool operator==(const Transfer&, const Transfer&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Transfer& t) {
        if (t.is_block())
            return out << "block " << t.destination << " (" << t.payload.size() << " bytes)";
        return out << "reg " << t.destination << " = 0x" << std::hex << t.value << std::dec;
    }
};

inline Transfer reg_write(unsigned reg, std::uint32_t value) {
    return {reg, value, {}};
}
inline Transfer block(unsigned port, std::vector<std::uint8_t> payload) {
    return {port, 0, std::move(payload)};
}

// One transfer per successful FT_Write: 4 bytes are Cmd_Reg, a header 00 00 00 n with n 1..9 a
// register write, with 10 or 11 a block.
inline std::vector<Transfer> transfers(const sim::Device& device) {
    std::vector<Transfer> out;
    for (const auto& bytes : device.writes()) {
        auto le32 = [&](std::size_t at) {
            return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                   std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
        };
        if (bytes.size() == 4) {
            out.push_back(reg_write(0, le32(0)));
        } else if (bytes.size() >= 4 && bytes[3] >= 10) {
            out.push_back(block(bytes[3], {bytes.begin() + 4, bytes.end()}));
        } else if (bytes.size() == 8) {
            out.push_back(reg_write(bytes[3], le32(4)));
        } else {
            out.push_back({99, 0, bytes});  // malformed
        }
    }
    return out;
}

// Values written to one register, in order.
inline std::vector<std::uint32_t> register_values(const std::vector<Transfer>& list, unsigned reg) {
    std::vector<std::uint32_t> values;
    for (const Transfer& t : list) {
        if (t.destination == reg) values.push_back(t.value);
    }
    return values;
}

}  // namespace qvx::test
