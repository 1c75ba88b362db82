// Test fixture of the libftdi1 backend's tests: simulated bridges behind the emulated USB bus,
// the backend live, nothing opened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "sim/simulator.h"
#include "sim_cards.h"
#include "tests/usb_standin/usb_standin.h"

namespace qvx::test {

// Sets up simulated cards from a device string and hands out D2XX handles to them, recording each
// handle it opens. Handles still recorded when the fixture dies are closed in the destructor body,
// which runs before the cards member is destroyed. Copying is disabled, since two copies would
// close the same handles.
struct Bus {
    explicit Bus(const std::string& devices) : cards(devices) {}
    ~Bus() {
        for (d2xx::FT_HANDLE handle : opened) d2xx::Close(handle);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    d2xx::FT_HANDLE open(int index) {
        d2xx::DWORD count = 0;
        EXPECT_EQ(d2xx::CreateDeviceInfoList(&count), d2xx::FT_OK);
        d2xx::FT_HANDLE handle = nullptr;
        EXPECT_EQ(d2xx::Open(index, &handle), d2xx::FT_OK);
        // A failed open is reported by EXPECT without stopping, so callers can get null back.
        if (handle) opened.push_back(handle);
        return handle;
    }
    void close(d2xx::FT_HANDLE handle) {
        // Forgotten first, so the destructor does not close it again.
        std::erase(opened, handle);
        EXPECT_EQ(d2xx::Close(handle), d2xx::FT_OK);
    }
    sim::Device& device(std::size_t i) { return cards.device(i); }
    usb_standin::Faults& faults(std::size_t i) { return usb_standin::faults(i); }

    SimCards cards;
    std::vector<d2xx::FT_HANDLE> opened;
};

inline std::vector<std::uint8_t> counting_bytes(std::size_t n, unsigned seed = 0) {
    std::vector<std::uint8_t> bytes(n);
    // Seed 0 gives 0, 3, 7, 10, 14; the cast wraps values modulo 256, and the sequence repeats
    // after 512 bytes.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) >> 1);
    return bytes;
}

// Everything the device took, in order.
inline std::vector<std::uint8_t> joined_writes(const sim::Device& device) {
    std::vector<std::uint8_t> all;
    for (const auto& write : device.writes()) all.insert(all.end(), write.begin(), write.end());
    return all;
}

}  // namespace qvx::test
