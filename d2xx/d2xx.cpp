/*
 * Sends the D2XX calls to one backend and can log them to a trace file. dispatch() picks the
 * backend on first use, under a mutex, and keeps it in current() as a table of function pointers.
 * An entry point fetches that Dispatch, answers by itself when the backend is Unavailable,
 * otherwise calls through the table, and writes its trace line after the call has returned.
 * UsbTrace has its own mutex and maps open handles to device positions, so that later lines can
 * name the device. reload(), use_simulator() and use_libftdi() replace the choice and restart the
 * trace.
 */
#include "d2xx/d2xx.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "d2xx/libftdi_backend.h"
#include "d2xx/vendor_backend.h"
#include "sim/simulator.h"
#include "sim/trace_text.h"

namespace d2xx {
namespace {

constexpr const char* kDefaultLibrary = "libftd2xx.so";

// QUORVEX_USB_TRACE: every D2XX call on any backend, one line each, in the simulator's trace
// format (numbers and bytes in lower-case hexadecimal, <dev> the device's list position at its
// open), with three more kinds for the calls the simulator's trace leaves out:
//   list <count> <status>
//   detail <index> <flags> <type> <id> <location> <serial-bytes-or-> <description-bytes-or->
//   <status> status <dev> <rx> <tx> <event> <status>
// (a value the call did not give is "-").
// A write shows the bytes the bridge took (all of them, or for a write cut short those it
// reported), a failed write the bytes it was given, as the simulator's trace does; a read the
// bytes it returned.
class UsbTrace {
  public:
    // Starts or ends the trace from the environment.
    void configure() {
        const char* path = std::getenv("QUORVEX_USB_TRACE");
        std::scoped_lock lock(mutex_);
        // Assigning a fresh stream closes the previous file, so configuring again can switch to
        // another path or end the trace. The handle positions belong to the old trace and go with
        // it.
        out_ = std::ofstream();
        devices_.clear();
        if (path != nullptr && *path != '\0') out_.open(path, std::ios::app);
        // A path that cannot be opened leaves tracing off, and the calls themselves go on as
        // usual.
        on_.store(out_.is_open(), std::memory_order_release);
    }
    // Read without the mutex, so that untraced calls pay for one atomic load only.
    bool on() const { return on_.load(std::memory_order_acquire); }
    void line(const std::string& text) {
        std::scoped_lock lock(mutex_);
        // Checked again under the lock, because on() was read without it and the stream may have
        // been closed since.
        if (!out_.is_open()) return;
        out_ << text << '\n';
        // Flushed line by line, so that the calls made before a crash are already handed to the
        // system.
        out_.flush();
    }
    void opened(FT_HANDLE handle, int device) {
        std::scoped_lock lock(mutex_);
        // Assignment, not insertion: a handle value that is used again takes the new device's
        // position.
        devices_[handle] = device;
    }
    void closed(FT_HANDLE handle) {
        std::scoped_lock lock(mutex_);
        devices_.erase(handle);
    }
    // The device a handle was opened on, as hex; "?" for a handle opened before the trace began.
    std::string device(FT_HANDLE handle) {
        std::scoped_lock lock(mutex_);
        const auto it = devices_.find(handle);
        return it == devices_.end() ? std::string("?")
                                    : hex(static_cast<std::uint32_t>(it->second));
    }

    static std::string hex(std::uint64_t value) { return sim::trace::hex(value); }
    static std::string hex_bytes(const void* data, std::size_t count, bool dash_if_empty) {
        if (count == 0 && dash_if_empty) return "-";
        return sim::trace::hex_bytes({static_cast<const std::uint8_t*>(data), count});
    }
    // Stops at the first NUL or after size bytes, so a full buffer without a terminator is not
    // overrun. A null pointer and an empty text both give "-".
    static std::string text_bytes(const void* text, std::size_t size) {
        if (text == nullptr) return "-";
        const auto* chars = static_cast<const char*>(text);
        std::size_t n = 0;
        while (n < size && chars[n] != '\0') ++n;
        return hex_bytes(chars, n, true);
    }

  private:
    std::atomic<bool> on_ = false;
    std::mutex mutex_;
    std::ofstream out_;
    std::map<FT_HANDLE, int> devices_;
};

UsbTrace& usb_trace() {
    // Never destroyed (calls may come while the program exits), and not on the heap: a library that
    // is unloaded again leaves no block behind that nothing points to.
    alignas(UsbTrace) static unsigned char storage[sizeof(UsbTrace)];
    static UsbTrace* const trace = new (storage) UsbTrace;
    return *trace;
}

// The chosen backend with all it needs. vendor owns the library object for as long as the
// functions taken from it are in use, and diagnostic is set only when the choice ended as
// Unavailable.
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

// Tries dispatch.library. On failure the backend keeps its default, Unavailable, and the
// diagnostic carries the reason, so a caller can test backend to decide on a fallback.
Dispatch vendor_or_diagnostic(Dispatch dispatch) {
    dispatch.vendor = std::make_unique<VendorLibrary>(dispatch.library);
    if (dispatch.vendor->loaded()) {
        dispatch.backend = Backend::Vendor;
        dispatch.functions = dispatch.vendor->functions();
    } else {
        dispatch.diagnostic = "The FTDI D2XX library \"" + dispatch.library +
                              "\" could not be loaded (" + dispatch.vendor->error() +
                              "); install it to use real cards.";
        // Only now, since the message above still reads the loader's error from this object.
        dispatch.vendor.reset();
    }
    return dispatch;
}

Dispatch libftdi_dispatch(Dispatch dispatch) {
    dispatch.backend = Backend::Libftdi;
    dispatch.functions = libftdi::functions();
    dispatch.vendor.reset();
    // Drops the message of a vendor library that was tried first and did not load; with this
    // backend diagnostic() reports libftdi's own hint instead.
    dispatch.diagnostic.clear();
    return dispatch;
}

// The order of the tests is the precedence: a named library wins over the simulator, which wins
// over QUORVEX_USB. An empty QUORVEX_D2XX_LIBRARY counts as not set, but QUORVEX_SIM selects the
// simulator even when it is empty, because only its presence is tested.
Dispatch choose_from_environment() {
    // Closes the handles an earlier choice left open in the libftdi backend; does nothing when
    // that backend was never used.
    libftdi::reset();
    Dispatch dispatch;
    const char* library = std::getenv("QUORVEX_D2XX_LIBRARY");
    const char* simulated = std::getenv("QUORVEX_SIM");
    const char* usb = std::getenv("QUORVEX_USB");
    const bool library_named = library && *library;
    dispatch.library = library_named ? library : kDefaultLibrary;
    // No fallback for a library asked for by name: when it does not load, the result stays
    // Unavailable with its diagnostic.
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
    // A misspelt value, such as "libftd", is reported rather than replaced by a default; backend
    // is still Unavailable here.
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

// The lock is held through the whole choice, so threads arriving together wait for one result. It
// is released on return, so the reference is used without it; this relies on nothing replacing the
// choice while calls run.
Dispatch& dispatch() {
    std::scoped_lock lock(choice_mutex());
    if (!current()) {
        current() = choose_from_environment();
        usb_trace().configure();
    }
    return *current();
}

}  // namespace

FT_STATUS CreateDeviceInfoList(DWORD* num_devices) {
    Dispatch& d = dispatch();
    FT_STATUS status = FT_OK;
    if (d.backend == Backend::Unavailable) {
        // No library: an empty device list, never a crash.
        if (num_devices) *num_devices = 0;
    } else {
        status = d.functions.CreateDeviceInfoList(num_devices);
    }
    if (usb_trace().on()) {
        // The count is written whatever the status is, and a null num_devices is shown as 0.
        usb_trace().line("list " + UsbTrace::hex(num_devices ? *num_devices : 0) + " " +
                         UsbTrace::hex(status));
    }
    return status;
}

FT_STATUS GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* loc_id,
                              void* serial_number, void* description, FT_HANDLE* handle) {
    Dispatch& d = dispatch();
    // Without a backend the output parameters are left untouched, so callers have to test the
    // status first.
    const FT_STATUS status =
        d.backend == Backend::Unavailable
            ? FT_DEVICE_NOT_FOUND
            : d.functions.GetDeviceInfoDetail(index, flags, type, id, loc_id, serial_number,
                                              description, handle);
    if (usb_trace().on()) {
        // The outputs are read only after FT_OK, as a failed call may not have filled them. The
        // limits of 16 and 64 bytes are the sizes of the caller's serial and description buffers.
        const bool ok = status == FT_OK;
        const auto number = [ok](const DWORD* value) {
            return ok && value ? UsbTrace::hex(*value) : std::string("-");
        };
        usb_trace().line("detail " + UsbTrace::hex(index) + " " + number(flags) + " " +
                         number(type) + " " + number(id) + " " + number(loc_id) + " " +
                         (ok ? UsbTrace::text_bytes(serial_number, 16) : "-") + " " +
                         (ok ? UsbTrace::text_bytes(description, 64) : "-") + " " +
                         UsbTrace::hex(status));
    }
    return status;
}

FT_STATUS Open(int device_number, FT_HANDLE* handle) {
    Dispatch& d = dispatch();
    const FT_STATUS status = d.backend == Backend::Unavailable
                                 ? FT_DEVICE_NOT_FOUND
                                 : d.functions.Open(device_number, handle);
    if (usb_trace().on()) {
        // Recorded before any later call can use the handle, and only while tracing.
        if (status == FT_OK && handle) usb_trace().opened(*handle, device_number);
        // Cast to 32 bits first, so that -1 is written as ffffffff and not widened to sixteen
        // digits.
        usb_trace().line("open " + UsbTrace::hex(static_cast<std::uint32_t>(device_number)) + " " +
                         UsbTrace::hex(status));
    }
    return status;
}

FT_STATUS Close(FT_HANDLE handle) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    // Read once, so that the name lookup before the call and the line after it agree even if
    // tracing changes in between.
    const bool tracing = usb_trace().on();
    // Looked up before the close, because once the handle is closed its value may be given to a
    // new one.
    const std::string device = tracing ? usb_trace().device(handle) : std::string();
    const FT_STATUS status = d.functions.Close(handle);
    if (tracing) {
        if (status == FT_OK) usb_trace().closed(handle);
        usb_trace().line("close " + device + " " + UsbTrace::hex(status));
    }
    return status;
}

FT_STATUS SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    const FT_STATUS status = d.functions.SetBitMode(handle, mask, mode);
    if (usb_trace().on()) {
        usb_trace().line("bitmode " + usb_trace().device(handle) + " " + UsbTrace::hex(mask) + " " +
                         UsbTrace::hex(mode) + " " + UsbTrace::hex(status));
    }
    return status;
}

FT_STATUS SetTimeouts(FT_HANDLE handle, ULONG read_timeout_ms, ULONG write_timeout_ms) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    const FT_STATUS status = d.functions.SetTimeouts(handle, read_timeout_ms, write_timeout_ms);
    if (usb_trace().on()) {
        usb_trace().line("timeouts " + usb_trace().device(handle) + " " +
                         UsbTrace::hex(read_timeout_ms) + " " + UsbTrace::hex(write_timeout_ms) +
                         " " + UsbTrace::hex(status));
    }
    return status;
}

FT_STATUS Write(FT_HANDLE handle, void* buffer, DWORD bytes_to_write, DWORD* bytes_written) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    // Without a trace the arguments go through unchanged, a null bytes_written included.
    if (!usb_trace().on()) return d.functions.Write(handle, buffer, bytes_to_write, bytes_written);
    // Stands in when the caller passes no counter, since the trace needs the count.
    DWORD own = 0;
    DWORD* written = bytes_written ? bytes_written : &own;
    const FT_STATUS status = d.functions.Write(handle, buffer, bytes_to_write, written);
    // With 10 bytes given and 6 taken, FT_OK shows 6 bytes and a failure shows all 10. The minimum
    // keeps a count larger than the request from reading past the buffer.
    const DWORD shown = buffer == nullptr ? 0
                        : status == FT_OK ? std::min(*written, bytes_to_write)
                                          : bytes_to_write;
    usb_trace().line("write " + usb_trace().device(handle) + " " +
                     UsbTrace::hex_bytes(buffer, shown, false) + " " + UsbTrace::hex(status));
    return status;
}

FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD bytes_to_read, DWORD* bytes_returned) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    if (!usb_trace().on()) return d.functions.Read(handle, buffer, bytes_to_read, bytes_returned);
    DWORD own = 0;
    DWORD* returned = bytes_returned ? bytes_returned : &own;
    const FT_STATUS status = d.functions.Read(handle, buffer, bytes_to_read, returned);
    // Unlike a write, the count is used whatever the status is, so bytes that arrived before an
    // error are shown too. A request for 512 that returned 62 shows 62 bytes; the minimum bounds
    // it by the buffer.
    const DWORD shown = buffer ? std::min(*returned, bytes_to_read) : 0;
    usb_trace().line("read " + usb_trace().device(handle) + " " + UsbTrace::hex(bytes_to_read) +
                     " " + UsbTrace::hex_bytes(buffer, shown, true) + " " + UsbTrace::hex(status));
    return status;
}

FT_STATUS GetStatus(FT_HANDLE handle, DWORD* rx_bytes, DWORD* tx_bytes, DWORD* event_status) {
    Dispatch& d = dispatch();
    if (d.backend == Backend::Unavailable) return FT_INVALID_HANDLE;
    if (!usb_trace().on()) return d.functions.GetStatus(handle, rx_bytes, tx_bytes, event_status);
    const FT_STATUS status = d.functions.GetStatus(handle, rx_bytes, tx_bytes, event_status);
    // Gives "-" for a pointer the caller left null and, after a failure, for all three values.
    const auto value = [status](const DWORD* v) {
        return status == FT_OK && v ? UsbTrace::hex(*v) : std::string("-");
    };
    usb_trace().line("status " + usb_trace().device(handle) + " " + value(rx_bytes) + " " +
                     value(tx_bytes) + " " + value(event_status) + " " + UsbTrace::hex(status));
    return status;
}

// Asking for the backend makes the choice if no call has made it yet; so do diagnostic() and
// backend_line().
Backend backend() {
    return dispatch().backend;
}
std::string diagnostic() {
    Dispatch& d = dispatch();
    // Asked for anew each time, because the hint changes with each contact with a bridge, while
    // the stored diagnostic is fixed when the backend is chosen.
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

// Replaces the choice without taking choice_mutex, so no other call may be running. Handles from
// before must not be used afterwards: they belong to the replaced backend.
void reload() {
    current() = choose_from_environment();
    usb_trace().configure();
}

// Unlike reload(), leaves the simulator's configuration as it is. Filling current() also keeps a
// later dispatch() from reading the environment for a backend.
void use_simulator() {
    libftdi::reset();
    Dispatch d;
    d.backend = Backend::Simulator;
    d.functions = sim::functions();
    current() = std::move(d);
    usb_trace().configure();
}

void use_libftdi() {
    libftdi::reset();
    // Starts from an empty Dispatch, so that no vendor library or diagnostic of the previous
    // choice is carried over.
    current() = libftdi_dispatch(Dispatch{});
    usb_trace().configure();
}

}  // namespace d2xx
