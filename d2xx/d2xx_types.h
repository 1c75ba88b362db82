// Our own declaration of the subset of the FTDI D2XX interface that the driver uses, written from
// the vendor's public programmer's guide. It matches the vendor's Linux ABI: DWORD and ULONG are
// both 32-bit there, so FT_STATUS (a ULONG) is a 32-bit unsigned value, not a C `unsigned long`;
// FT_HANDLE is pointer-sized and strings are 8-bit.
#pragma once

#include <cstdint>

namespace d2xx {

using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UCHAR = unsigned char;
// Read as 32 bits only: the upper half of the return register is undefined for this result.
using FT_STATUS = ULONG;
using FT_HANDLE = void*;

static_assert(sizeof(FT_STATUS) == 4 && sizeof(DWORD) == 4 && sizeof(ULONG) == 4);

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// Device type codes (FT_DEVICE) as the vendor numbers them.
constexpr DWORD FT_DEVICE_232H = 8;

// Bit modes of FT_SetBitMode.
constexpr UCHAR FT_BITMODE_CBUS_BITBANG = 0x20;
constexpr UCHAR FT_BITMODE_SYNC_FIFO = 0x40;

// Flags reported by FT_GetDeviceInfoDetail.
constexpr DWORD FT_FLAGS_OPENED = 1;
constexpr DWORD FT_FLAGS_HISPEED = 2;

// Signatures of the nine entry points, with the C calling convention.
extern "C" {
using FT_CreateDeviceInfoList_t = FT_STATUS (*)(DWORD* num_devices);
using FT_GetDeviceInfoDetail_t = FT_STATUS (*)(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                               DWORD* loc_id, void* serial_number,
                                               void* description, FT_HANDLE* handle);
using FT_Open_t = FT_STATUS (*)(int device_number, FT_HANDLE* handle);
using FT_Close_t = FT_STATUS (*)(FT_HANDLE handle);
using FT_SetBitMode_t = FT_STATUS (*)(FT_HANDLE handle, UCHAR mask, UCHAR mode);
using FT_SetTimeouts_t = FT_STATUS (*)(FT_HANDLE handle, ULONG read_timeout_ms,
                                       ULONG write_timeout_ms);
using FT_Write_t = FT_STATUS (*)(FT_HANDLE handle, void* buffer, DWORD bytes_to_write,
                                 DWORD* bytes_written);
using FT_Read_t = FT_STATUS (*)(FT_HANDLE handle, void* buffer, DWORD bytes_to_read,
                                DWORD* bytes_returned);
using FT_GetStatus_t = FT_STATUS (*)(FT_HANDLE handle, DWORD* rx_bytes, DWORD* tx_bytes,
                                     DWORD* event_status);
}

// One backend: the nine entry points.
struct Functions {
    FT_CreateDeviceInfoList_t CreateDeviceInfoList = nullptr;
    FT_GetDeviceInfoDetail_t GetDeviceInfoDetail = nullptr;
    FT_Open_t Open = nullptr;
    FT_Close_t Close = nullptr;
    FT_SetBitMode_t SetBitMode = nullptr;
    FT_SetTimeouts_t SetTimeouts = nullptr;
    FT_Write_t Write = nullptr;
    FT_Read_t Read = nullptr;
    FT_GetStatus_t GetStatus = nullptr;
};

}  // namespace d2xx
