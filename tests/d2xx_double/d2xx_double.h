// Test controls of the D2XX test double (tests/d2xx_double), resolved with dlsym from the loaded
// library. The double answers the nine D2XX calls from its own card simulator, configured from
// QUORVEX_SIM when first used.
#pragma once

#include <cstdint>

extern "C" {
// A fresh device list from QUORVEX_SIM: every device closed, no faults armed.
using qvx_double_reset_t = void (*)();
// After `skip` more calls of op (a sim::Op value) on device, the next `times` calls fail with
// status.
using qvx_double_fail_next_t = void (*)(unsigned device, int op, std::uint32_t status,
                                        unsigned times, unsigned skip);
// The next FT_CreateDeviceInfoList fails with status.
using qvx_double_fail_enumeration_t = void (*)(std::uint32_t status);
// After `skip` more FT_Write calls on device, the next one takes only `keep` bytes and still
// reports FT_OK.
using qvx_double_shorten_write_t = void (*)(unsigned device, std::uint32_t keep, unsigned skip);
// Queues one byte for the host to read.
using qvx_double_queue_byte_t = void (*)(unsigned device, std::uint8_t byte);
// Register n of the card behind device, as the card decoded it.
using qvx_double_card_register_t = std::uint32_t (*)(unsigned device, unsigned n);
// Timeouts last set on device (0 when none since it was opened).
using qvx_double_timeouts_t = void (*)(unsigned device, std::uint32_t* read_ms,
                                       std::uint32_t* write_ms);
}
