// A vendor D2XX library with its own copy of libusb built in, as some are: its entry points call
// "its" libusb_init. Loaded bound to itself first it reaches its own copy; loaded the usual way, in
// a program that has libusb already (the libftdi1 backend's), its calls would go to the program's.
// FT_CreateDeviceInfoList reports one device when its own libusb_init ran, none otherwise.
#include <cstdint>

extern "C" {

struct libusb_context;

namespace {
int own_calls = 0;
}

// Called through the procedure linkage table, as any exported function of a shared library.
__attribute__((visibility("default"), noinline)) int libusb_init(libusb_context** context) {
    ++own_calls;
    if (context != nullptr) *context = nullptr;
    return 0;
}

__attribute__((visibility("default"), noinline)) void libusb_exit(libusb_context*) {}

using DWORD = std::uint32_t;
using FT_STATUS = std::uint32_t;
using FT_HANDLE = void*;
constexpr FT_STATUS kOk = 0;
constexpr FT_STATUS kInvalidHandle = 1;
constexpr FT_STATUS kNotFound = 2;

__attribute__((visibility("default"))) FT_STATUS FT_CreateDeviceInfoList(DWORD* count) {
    const int before = own_calls;
    libusb_context* context = nullptr;
    libusb_init(&context);
    libusb_exit(context);
    if (count != nullptr) *count = own_calls > before ? 1 : 0;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_GetDeviceInfoDetail(DWORD, DWORD*, DWORD*,
                                                                        DWORD*, DWORD*, void*,
                                                                        void*, FT_HANDLE*) {
    return kNotFound;
}
__attribute__((visibility("default"))) FT_STATUS FT_Open(int, FT_HANDLE*) {
    return kNotFound;
}
__attribute__((visibility("default"))) FT_STATUS FT_Close(FT_HANDLE) {
    return kInvalidHandle;
}
__attribute__((visibility("default"))) FT_STATUS FT_SetBitMode(FT_HANDLE, unsigned char,
                                                               unsigned char) {
    return kInvalidHandle;
}
__attribute__((visibility("default"))) FT_STATUS FT_SetTimeouts(FT_HANDLE, DWORD, DWORD) {
    return kInvalidHandle;
}
__attribute__((visibility("default"))) FT_STATUS FT_Write(FT_HANDLE, void*, DWORD, DWORD*) {
    return kInvalidHandle;
}
__attribute__((visibility("default"))) FT_STATUS FT_Read(FT_HANDLE, void*, DWORD, DWORD*) {
    return kInvalidHandle;
}
__attribute__((visibility("default"))) FT_STATUS FT_GetStatus(FT_HANDLE, DWORD*, DWORD*, DWORD*) {
    return kInvalidHandle;
}

}  // extern "C"
