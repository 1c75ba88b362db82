// The D2XX subset over libftdi1 and libusb-1.0, for FT232H bridges (USB ID 0403:6014): the
// open-source alternative to the vendor's D2XX library, needing nothing but Debian packages.
//
// What callers rely on, kept as the vendor library has it:
//   - the device list holds every FT232H on the bus, also one this user may not open (its strings
//     are then empty) or that another program holds (flag FT_FLAGS_OPENED); description and serial
//     number are the USB string descriptors (product, serial number);
//   - a write moves all its bytes or reports the ones that reached the bridge before a timeout;
//     a large write goes out as several transfers in flight at once;
//   - the receive-queue count is exact: the bytes read from the bridge wait in a buffer of the
//     handle until FT_Read takes them, none is lost or returned twice;
//   - every transfer of a handle carries the timeouts set on it.
#pragma once

#include <cstddef>
#include <string>

#include "d2xx/d2xx_types.h"

namespace d2xx::libftdi {

// The nine entry points.
const Functions& functions();

// Closes every handle opened here and forgets the device list and the libusb context.
void reset();

// The last first-contact hint (permission denied, a kernel driver that could not be detached,
// a device another program holds), "" when there is none.
std::string hint();

// A write up to this size is one bulk transfer; a larger one is cut into transfers of this size,
// kWritesInFlight of them submitted at once. Linux's usbfs lets all programs together have
// 16 MiB of transfers in flight (usbfs_memory_mb): ten cards downloading at once hold
// 10 x 4 x 256 KiB plus their 64 KiB reads, under 11 MiB. For one card, 1 MiB queued is 26 ms of
// the bridge's 40 MB/s, each transfer 6.5 ms, far more than the host needs to queue the next.
inline constexpr std::size_t kWriteChunkBytes = 256 * 1024;
inline constexpr std::size_t kWritesInFlight = 4;
// Size of one bulk IN transfer (whole 512-byte packets, each with its two modem-status bytes).
inline constexpr std::size_t kReadTransferBytes = 64 * 1024;
// A status request waits at most this long for the bridge's answer (it answers every latency
// period, with data or with its two status bytes alone).
inline constexpr unsigned kStatusPollMs = 20;
// Latency timer for the synchronous FIFO mode.
inline constexpr unsigned char kFifoLatencyMs = 2;

}  // namespace d2xx::libftdi
