// The one dispatch to the D2XX layer. The backend is chosen from the environment on first use:
//   QUORVEX_D2XX_LIBRARY set    -> that library, loaded at run time (vendor backend)
//   else QUORVEX_SIM set        -> the built-in card simulator
//   else QUORVEX_USB=d2xx       -> the vendor library "libftd2xx.so", loaded at run time
//   else QUORVEX_USB=libftdi    -> libftdi1 over libusb-1.0 (d2xx/libftdi_backend.h)
//   else                        -> the vendor library when it loads, libftdi1 otherwise
// A vendor library that was asked for and cannot be loaded gives an empty device list and a
// one-line diagnostic. QUORVEX_USB_TRACE=FILE appends every call, whatever the backend, to FILE
// in the simulator's trace format (d2xx.cpp), so that a session on real hardware can be replayed.
#pragma once

#include <string>

#include "d2xx/d2xx_types.h"

namespace d2xx {

enum class Backend { Vendor, Simulator, Libftdi, Unavailable };

FT_STATUS CreateDeviceInfoList(DWORD* num_devices);
FT_STATUS GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* loc_id,
                              void* serial_number, void* description, FT_HANDLE* handle);
FT_STATUS Open(int device_number, FT_HANDLE* handle);
FT_STATUS Close(FT_HANDLE handle);
FT_STATUS SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode);
FT_STATUS SetTimeouts(FT_HANDLE handle, ULONG read_timeout_ms, ULONG write_timeout_ms);
FT_STATUS Write(FT_HANDLE handle, void* buffer, DWORD bytes_to_write, DWORD* bytes_written);
FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD bytes_to_read, DWORD* bytes_returned);
FT_STATUS GetStatus(FT_HANDLE handle, DWORD* rx_bytes, DWORD* tx_bytes, DWORD* event_status);

Backend backend();

// One line saying why no backend is available, or what stood in the way of the last contact with
// a bridge through libftdi1 (permission, kernel driver); "" when there is nothing to say.
std::string diagnostic();

// One line naming the live USB backend for the user ("" for the simulator and when none is live).
std::string backend_line();

// Chooses the backend again from the environment (tests; a fresh simulator device list).
void reload();

// Uses the built-in simulator as it is configured now, whatever the environment says (tests).
void use_simulator();

// Uses the libftdi1 backend, fresh (no handles, no device list), whatever the environment says
// (tests).
void use_libftdi();

}  // namespace d2xx
