// One open bridge of the libftdi1 backend and its data path: bit modes, writes, reads and the
// receive queue. Each function expects the handle's mutex held and the handle open.
#pragma once

#include <libftdi1/ftdi.h>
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

struct Handle {
    std::mutex mutex;  // one call at a time on a handle
    bool open = true;
    ftdi_context* ftdi = nullptr;
    libusb_context* usb = nullptr;  // the context whose events complete this handle's transfers
    int bus = 0;
    int address = 0;
    unsigned read_timeout_ms = kDefaultTimeoutMs;
    unsigned write_timeout_ms = kDefaultTimeoutMs;
    std::vector<std::uint8_t> received;  // read from the bridge, not yet taken by FT_Read
    std::size_t taken = 0;               // bytes at the front of `received` already returned
    std::vector<std::uint8_t> packets;   // one bulk IN transfer

    libusb_device_handle* usb_handle() const { return ftdi->usb_dev; }
    std::size_t available() const { return received.size() - taken; }
};

// FT_SetBitMode: the mode and the pin mask, and the FIFO mode's latency timer and flow control.
FT_STATUS set_bit_mode(Handle& h, UCHAR mask, UCHAR mode);
// FT_Write: all the bytes, or the ones that went out before a timeout (FT_OK) or a failure.
FT_STATUS write(Handle& h, const std::uint8_t* bytes, std::size_t size, DWORD* written);
// FT_Read: up to size bytes, waiting at most the read timeout for missing ones.
FT_STATUS read(Handle& h, std::uint8_t* out, std::size_t size, DWORD* returned);
// FT_GetStatus's receive count: what the bridge holds is read into the buffer first.
FT_STATUS queue_status(Handle& h, DWORD* rx_bytes);

}  // namespace d2xx::libftdi
