// One open bridge of the libftdi1 backend and its data path: bit modes, writes, reads and the
// receive queue. Each function expects the handle's mutex held and the handle open.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "d2xx/d2xx_types.h"

namespace d2xx::libftdi {

// Until FT_SetTimeouts: libftdi1's own default, so that no transfer of a fresh handle waits
// forever.
inline constexpr unsigned kDefaultTimeoutMs = 5000;

// The FT232H's one port: its bulk endpoints and the index its vendor requests carry.
inline constexpr unsigned char kBulkOut = 0x02;
inline constexpr unsigned char kBulkIn = 0x81;
inline constexpr std::uint16_t kPortIndex = 1;

struct Handle {
    std::mutex mutex;  // one call at a time on a handle
    bool open = true;
    libusb_device_handle* usb = nullptr;
    libusb_context* context = nullptr;  // the backend's one context, whose events complete
                                        // this handle's transfers
    int bus = 0;
    int address = 0;
    // The IN endpoint's packet size: each packet from the bridge begins with two status bytes.
    std::size_t packet_size = 512;
    unsigned read_timeout_ms = kDefaultTimeoutMs;
    unsigned write_timeout_ms = kDefaultTimeoutMs;
    std::vector<std::uint8_t> received;  // read from the bridge, not yet taken by FT_Read
    std::size_t taken = 0;               // bytes at the front of `received` already returned
    std::vector<std::uint8_t> packets;   // one bulk IN transfer

    std::size_t available() const { return received.size() - taken; }
};

// One vendor request to the bridge, with the handle's write timeout; libusb's result.
int control(Handle& h, std::uint8_t request, std::uint16_t value, std::uint16_t index = kPortIndex);
// FT_SetBitMode: the mode and the pin mask, and the FIFO mode's latency timer and flow control.
FT_STATUS set_bit_mode(Handle& h, UCHAR mask, UCHAR mode);
// FT_Write: all the bytes, or the ones that went out before a timeout (FT_OK) or a failure.
FT_STATUS write(Handle& h, const std::uint8_t* bytes, std::size_t size, DWORD* written);
// FT_Read: up to size bytes, waiting at most the read timeout in all for missing ones.
FT_STATUS read(Handle& h, std::uint8_t* out, std::size_t size, DWORD* returned);
// FT_GetStatus's receive count: what the bridge holds is read into the buffer first.
FT_STATUS queue_status(Handle& h, DWORD* rx_bytes);

}  // namespace d2xx::libftdi
