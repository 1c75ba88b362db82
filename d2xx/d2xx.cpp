#include "d2xx/d2xx.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "d2xx/libftdi_backend.h"
#include "d2xx/vendor_backend.h"
#include "sim/simulator.h"

namespace d2xx {
namespace {

constexpr const char* kDefaultLibrary = "libftd2xx.so";

struct Dispatch {
    Backend backend = Backend::Unavailable;
    Functions functions;
    std::unique_ptr<VendorLibrary> vendor;
    std::string library;
    std::string diagnostic;
};

std::optional<Dispatch>& current() {
    static std::optional<Dispatch> dispatch;
    return dispatch;
}

Dispatch vendor_or_diagnostic(Dispatch dispatch) {
    dispatch.vendor = std::make_unique<VendorLibrary>(dispatch.library);
    if (dispatch.vendor->loaded()) {
        dispatch.backend = Backend::Vendor;
        dispatch.functions = dispatch.vendor->functions();
    } else {
        dispatch.diagnostic = "The FTDI D2XX library \"" + dispatch.library +
                              "\" could not be loaded (" + dispatch.vendor->error() +
                              "); install it to use real cards.";
        dispatch.vendor.reset();
    }
    return dispatch;
}

Dispatch libftdi_dispatch(Dispatch dispatch) {
    dispatch.backend = Backend::Libftdi;
    dispatch.functions = libftdi::functions();
    dispatch.vendor.reset();
    dispatch.diagnostic.clear();
    return dispatch;
}

Dispatch choose_from_environment() {
    libftdi::reset();
    Dispatch dispatch;
    const char* library = std::getenv("QUORVEX_D2XX_LIBRARY");
    const char* simulated = std::getenv("QUORVEX_SIM");
    const char* usb = std::getenv("QUORVEX_USB");
    const bool library_named = library && *library;
    dispatch.library = library_named ? library : kDefaultLibrary;
    if (library_named) return vendor_or_diagnostic(std::move(dispatch));
    if (simulated != nullptr) {
        sim::Simulator::instance().configure_from_environment();
        dispatch.backend = Backend::Simulator;
        dispatch.functions = sim::functions();
        return dispatch;
    }
    const std::string_view chosen = usb ? usb : "";
    if (chosen == "d2xx") return vendor_or_diagnostic(std::move(dispatch));
    if (chosen == "libftdi") return libftdi_dispatch(std::move(dispatch));
    if (!chosen.empty()) {
        dispatch.diagnostic = "QUORVEX_USB=" + std::string(chosen) +
                              " names no USB backend (d2xx or libftdi); no card can be reached.";
        return dispatch;
    }
    // Nothing chosen: the vendor library where it is installed, the open-source one otherwise.
    dispatch = vendor_or_diagnostic(std::move(dispatch));
    if (dispatch.backend == Backend::Vendor) return dispatch;
    return libftdi_dispatch(std::move(dispatch));
}

// The backend is chosen once, by whichever thread calls first; reload() and use_simulator() are
// for tests while no call runs.
std::mutex& choice_mutex() {
    static std::mutex mutex;
    return mutex;
}

Dispatch& dispatch() {
    std::scoped_lock lock(choice_mutex());
    if (!current()) current() = choose_from_environment();
    return *current();
}

}  // namespace

FT_STATUS CreateDeviceInfoList(DWORD* num_devices) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) {
        // No library: an empty device list, never a crash.
        if (num_devices) *num_devices = 0;
        return FT_OK;
    }
    return d.functions.CreateDeviceInfoList(num_devices);
}

FT_STATUS GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* loc_id,
                              void* serial_number, void* description, FT_HANDLE* handle) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_DEVICE_NOT_FOUND;
    return d.functions.GetDeviceInfoDetail(index, flags, type, id, loc_id, serial_number,
                                           description, handle);
}

FT_STATUS Open(int device_number, FT_HANDLE* handle) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_DEVICE_NOT_FOUND;
    return d.functions.Open(device_number, handle);
}

FT_STATUS Close(FT_HANDLE handle) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    return d.functions.Close(handle);
}

FT_STATUS SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    return d.functions.SetBitMode(handle, mask, mode);
}

FT_STATUS SetTimeouts(FT_HANDLE handle, ULONG read_timeout_ms, ULONG write_timeout_ms) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    return d.functions.SetTimeouts(handle, read_timeout_ms, write_timeout_ms);
}

FT_STATUS Write(FT_HANDLE handle, void* buffer, DWORD bytes_to_write, DWORD* bytes_written) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    return d.functions.Write(handle, buffer, bytes_to_write, bytes_written);
}

FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD bytes_to_read, DWORD* bytes_returned) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    return d.functions.Read(handle, buffer, bytes_to_read, bytes_returned);
}

FT_STATUS GetStatus(FT_HANDLE handle, DWORD* rx_bytes, DWORD* tx_bytes, DWORD* event_status) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    return d.functions.GetStatus(handle, rx_bytes, tx_bytes, event_status);
}

Backend backend() {
    return dispatch().backend;
}
std::string diagnostic() {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Libftdi) return libftdi::hint();
    return d.diagnostic;
}
std::string backend_line() {
    Dispatch& d = dispatch();
    switch (d.backend) {
        case Backend::Vendor:
            return "USB: FTDI D2XX library " + d.library + ".";
        case Backend::Libftdi:
            return "USB: libftdi1 (open-source, over libusb-1.0).";
        case Backend::Simulator:
        case Backend::Unavailable:
            break;
    }
    return "";
}

void reload() {
    current() = choose_from_environment();
}

void use_simulator() {
    libftdi::reset();
    Dispatch d;
    d.backend = Backend::Simulator;
    d.functions = sim::functions();
    current() = std::move(d);
}

void use_libftdi() {
    libftdi::reset();
    current() = libftdi_dispatch(Dispatch{});
}

}  // namespace d2xx
