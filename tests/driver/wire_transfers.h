// The writes a simulated device received, decoded into register writes and block streams, so that
// tests can compare whole sequences.
#pragma once

#include <algorithm>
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

// The register writes and blocks of every successful FT_Write, in order, decoded from the byte
// stream as the card does it: however the stream is split into transfers, the same list results.
// A word with zero low bytes and a destination 1..9 is a register header, with 10 or 11 a block
// header whose length follows from End_Addr_Reg; any other word is a Cmd_Reg value.
inline std::vector<Transfer> transfers(const std::vector<std::uint8_t>& stream) {
    std::vector<Transfer> out;
    std::uint32_t end_addr = 0;
    auto le32 = [&](std::size_t at) {
        return std::uint32_t{stream[at]} | std::uint32_t{stream[at + 1]} << 8 |
               std::uint32_t{stream[at + 2]} << 16 | std::uint32_t{stream[at + 3]} << 24;
    };
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        const std::uint32_t word = le32(at);
        const unsigned destination = word >> 24;
        if ((word & 0x00FFFFFFu) != 0 || destination == 0) {
            out.push_back(reg_write(0, word));
            at += 4;
        } else if (destination <= 9 && at + 8 <= stream.size()) {
            out.push_back(reg_write(destination, le32(at + 4)));
            if (destination == 2) end_addr = le32(at + 4);
            at += 8;
        } else if (destination == 10 || destination == 11) {
            const std::size_t length =
                destination == 10 ? 4 * std::size_t{end_addr} : 2 * std::size_t{end_addr} + 2;
            const std::size_t end = std::min(stream.size(), at + 4 + length);
            out.push_back(block(destination, {stream.begin() + at + 4, stream.begin() + end}));
            at = end;
        } else {
            break;
        }
    }
    if (at < stream.size())
        out.push_back({99, 0, {stream.begin() + at, stream.end()}});  // malformed
    return out;
}

inline std::vector<Transfer> transfers(const sim::Device& device) {
    std::vector<std::uint8_t> stream;
    for (const auto& bytes : device.writes())
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    return transfers(stream);
}

// Number of successful FT_Write calls.
inline std::size_t write_count(const sim::Device& device) {
    return device.writes().size();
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
