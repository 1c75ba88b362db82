#include "d2xx/libftdi_backend.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "d2xx/libftdi_handle.h"
#include "d2xx/usb_status.h"

namespace d2xx::libftdi {
namespace {

constexpr int kVendorId = 0x0403;
constexpr int kProductId = 0x6014;
constexpr DWORD kDeviceId = 0x04036014;
constexpr int kInterface = 0;
constexpr std::size_t kDescriptionSize = 64;  // FT_GetDeviceInfoDetail's buffers
constexpr std::size_t kSerialSize = 16;

// One FT232H of the device list.
struct ListedDevice {
    libusb_device* usb = nullptr;  // one reference held while listed
    int bus = 0;
    int address = 0;
    std::vector<std::uint8_t> ports;
    DWORD location = 0;
    bool high_speed = false;

    // "BBB/DDD", as under /dev/bus/usb.
    std::string node() const {
        char name[16];
        std::snprintf(name, sizeof name, "%03d/%03d", bus, address);
        return name;
    }
};

// Bus number, then the hub ports from the root, one hex digit each: a stable number per socket.
DWORD location_of(int bus, const std::vector<std::uint8_t>& ports) {
    DWORD location = static_cast<DWORD>(bus);
    for (std::uint8_t port : ports) location = (location << 4) | (port & 0xFu);
    return location;
}

void copy_text(const char* text, void* destination, std::size_t size) {
    if (destination == nullptr) return;
    auto* out = static_cast<char*>(destination);
    const std::size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Another program holds the bridge when the kernel lists its interface as claimed through usbfs.
bool held_through_usbfs(const ListedDevice& device) {
    if (device.ports.empty()) return false;
    std::string name = std::to_string(device.bus) + "-";
    for (std::size_t i = 0; i < device.ports.size(); ++i)
        name += (i ? "." : "") + std::to_string(device.ports[i]);
    std::error_code error;
    const auto driver = std::filesystem::read_symlink(
        std::filesystem::path("/sys/bus/usb/devices") / (name + ":1.0") / "driver", error);
    return !error && driver.filename() == "usbfs";
}

// Lets the bridge go: its interface released, its USB handle closed, the handle marked closed for
// any call still holding it. libusb's answer to the release.
int shut(Handle& handle) {
    libusb_device_handle* usb = handle.usb_handle();
    const int released = libusb_release_interface(usb, kInterface);
    libusb_close(usb);
    ftdi_set_usbdev(handle.ftdi, nullptr);
    ftdi_free(handle.ftdi);
    handle.ftdi = nullptr;
    handle.open = false;
    return released;
}

class Backend {
  public:
    static Backend& instance() {
        // Never destroyed: handles may still be closed while the program exits.
        static Backend* const backend = [] {
            auto* made = new Backend;
            made_.store(made);
            return made;
        }();
        return *backend;
    }
    // The backend if it was ever used: a program on another backend never makes one.
    static Backend* made() { return made_.load(); }

    FT_STATUS create_list(DWORD* count);
    FT_STATUS details(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* location,
                      void* serial, void* description, FT_HANDLE* handle);
    FT_STATUS open(int index, FT_HANDLE* handle);
    FT_STATUS close(FT_HANDLE handle);
    std::shared_ptr<Handle> find(FT_HANDLE handle);
    void reset();
    std::string hint() {
        std::scoped_lock lock(mutex_);
        return hint_;
    }
    void set_hint(usb::Hint hint, const std::string& node) { hint_ = usb::hint_text(hint, node); }

  private:
    bool start();  // the libusb context, made on first use
    void forget_list();
    FT_STATUS read_strings(ListedDevice& device, char* description, char* serial);
    Handle* open_handle_of(const ListedDevice& device);

    static inline std::atomic<Backend*> made_{nullptr};
    std::mutex mutex_;              // the list, the table of handles and the hint
    ftdi_context* list_ = nullptr;  // owns the libusb context every handle shares
    std::vector<ListedDevice> devices_;
    std::vector<std::shared_ptr<Handle>> handles_;
    std::string hint_;
};

bool Backend::start() {
    if (list_ != nullptr) return true;
    list_ = ftdi_new();
    if (list_ == nullptr) {
        hint_ = "libftdi1: libusb could not be started; no USB device can be reached.";
        return false;
    }
    return true;
}

void Backend::forget_list() {
    for (ListedDevice& device : devices_) libusb_unref_device(device.usb);
    devices_.clear();
}

FT_STATUS Backend::create_list(DWORD* count) {
    std::scoped_lock lock(mutex_);
    if (count == nullptr) return FT_INVALID_PARAMETER;
    *count = 0;
    if (!start()) return FT_OK;  // no USB at all: an empty list
    // The bus's devices, the bridges among them kept. (libftdi1's ftdi_usb_find_all does the
    // same but turns every libusb error into one code of its own.)
    libusb_device** all = nullptr;
    const ssize_t n = libusb_get_device_list(list_->usb_ctx, &all);
    if (n < 0) return usb::status_of_error(static_cast<int>(n));
    forget_list();
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device* usb = all[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(usb, &descriptor) < 0 ||
            descriptor.idVendor != kVendorId || descriptor.idProduct != kProductId) {
            continue;
        }
        ListedDevice device;
        device.usb = libusb_ref_device(usb);
        device.bus = libusb_get_bus_number(usb);
        device.address = libusb_get_device_address(usb);
        std::uint8_t ports[8];
        const int depth = libusb_get_port_numbers(usb, ports, sizeof ports);
        if (depth > 0) device.ports.assign(ports, ports + depth);
        device.location = location_of(device.bus, device.ports);
        device.high_speed = libusb_get_device_speed(usb) >= LIBUSB_SPEED_HIGH;
        devices_.push_back(std::move(device));
    }
    libusb_free_device_list(all, 1);
    // By socket, so that the order does not change with the order the kernel found them in.
    std::stable_sort(devices_.begin(), devices_.end(),
                     [](const ListedDevice& a, const ListedDevice& b) {
                         return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
                     });
    *count = static_cast<DWORD>(devices_.size());
    return FT_OK;
}

Handle* Backend::open_handle_of(const ListedDevice& device) {
    for (const auto& handle : handles_) {
        if (handle->bus == device.bus && handle->address == device.address) return handle.get();
    }
    return nullptr;
}

// The product and serial-number strings. A device this user may not open is listed with empty
// strings, as the vendor library lists a device it cannot read.
FT_STATUS Backend::read_strings(ListedDevice& device, char* description, char* serial) {
    libusb_device_handle* usb = nullptr;
    const int opened = libusb_open(device.usb, &usb);
    if (opened == LIBUSB_ERROR_ACCESS) {
        set_hint(usb::Hint::Permission, "/dev/bus/usb/" + device.node());
        return FT_OK;
    }
    if (opened < 0) return usb::status_of_error(opened);
    ftdi_set_usbdev(list_, usb);
    const int read = ftdi_usb_get_strings2(list_, device.usb, nullptr, 0, description,
                                           static_cast<int>(kDescriptionSize), serial,
                                           static_cast<int>(kSerialSize));
    // libftdi1 closes the handle itself when a string cannot be read.
    if (list_->usb_dev != nullptr) libusb_close(list_->usb_dev);
    ftdi_set_usbdev(list_, nullptr);
    if (read < 0) {
        description[0] = serial[0] = '\0';
        return FT_IO_ERROR;
    }
    return FT_OK;
}

FT_STATUS Backend::details(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* location,
                           void* serial, void* description, FT_HANDLE* handle) {
    std::scoped_lock lock(mutex_);
    if (index >= devices_.size()) return FT_DEVICE_NOT_FOUND;
    ListedDevice& device = devices_[index];
    char description_text[kDescriptionSize] = {};
    char serial_text[kSerialSize] = {};
    const FT_STATUS status = read_strings(device, description_text, serial_text);
    if (status != FT_OK) return status;
    Handle* open_here = open_handle_of(device);
    const bool opened = open_here != nullptr || held_through_usbfs(device);
    if (flags) *flags = (opened ? FT_FLAGS_OPENED : 0) | (device.high_speed ? FT_FLAGS_HISPEED : 0);
    if (type) *type = FT_DEVICE_232H;
    if (id) *id = kDeviceId;
    if (location) *location = device.location;
    copy_text(serial_text, serial, kSerialSize);
    copy_text(description_text, description, kDescriptionSize);
    if (handle) *handle = open_here;
    return FT_OK;
}

FT_STATUS Backend::open(int index, FT_HANDLE* result) {
    std::scoped_lock lock(mutex_);
    if (result == nullptr) return FT_INVALID_PARAMETER;
    if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    const ListedDevice& device = devices_[index];
    const std::string node = "/dev/bus/usb/" + device.node();
    libusb_device_handle* usb = nullptr;
    const int opened = libusb_open(device.usb, &usb);
    if (opened < 0) {
        if (opened == LIBUSB_ERROR_ACCESS) set_hint(usb::Hint::Permission, node);
        return usb::status_of_error(opened);
    }
    // The kernel's serial driver binds to every FT232H; it has to let go of the interface.
    const bool kernel_driver = libusb_kernel_driver_active(usb, kInterface) == 1;
    if (kernel_driver) {
        const int detached = libusb_detach_kernel_driver(usb, kInterface);
        if (detached < 0 && detached != LIBUSB_ERROR_NOT_FOUND) {
            set_hint(
                detached == LIBUSB_ERROR_ACCESS ? usb::Hint::Permission : usb::Hint::KernelDriver,
                node);
            libusb_close(usb);
            return FT_DEVICE_NOT_OPENED;
        }
    }
    const int claimed = libusb_claim_interface(usb, kInterface);
    if (claimed < 0) {
        if (claimed == LIBUSB_ERROR_ACCESS) set_hint(usb::Hint::Permission, node);
        if (claimed == LIBUSB_ERROR_BUSY) set_hint(usb::Hint::Busy, node);
        libusb_close(usb);
        return usb::status_of_error(claimed);
    }
    auto handle = std::make_shared<Handle>();
    handle->ftdi = ftdi_new();
    if (handle->ftdi == nullptr) {
        libusb_release_interface(usb, kInterface);
        libusb_close(usb);
        return FT_INSUFFICIENT_RESOURCES;
    }
    ftdi_context* ftdi = handle->ftdi;
    ftdi_set_interface(ftdi, INTERFACE_A);
    ftdi_set_usbdev(ftdi, usb);
    ftdi->type = TYPE_232H;
    ftdi->max_packet_size = device.high_speed ? 512 : 64;
    ftdi->usb_read_timeout = ftdi->usb_write_timeout = static_cast<int>(kDefaultTimeoutMs);
    handle->usb = list_->usb_ctx;
    handle->bus = device.bus;
    handle->address = device.address;
    if (ftdi_usb_reset(ftdi) < 0) {
        libusb_release_interface(usb, kInterface);
        libusb_close(usb);
        ftdi_set_usbdev(ftdi, nullptr);
        ftdi_free(ftdi);
        return FT_IO_ERROR;
    }
    hint_.clear();
    *result = handle.get();
    handles_.push_back(std::move(handle));
    return FT_OK;
}

std::shared_ptr<Handle> Backend::find(FT_HANDLE handle) {
    std::scoped_lock lock(mutex_);
    for (const auto& entry : handles_) {
        if (entry.get() == handle) return entry;
    }
    return nullptr;
}

FT_STATUS Backend::close(FT_HANDLE raw) {
    std::shared_ptr<Handle> handle;
    {
        std::scoped_lock lock(mutex_);
        const auto it = std::find_if(handles_.begin(), handles_.end(),
                                     [raw](const auto& entry) { return entry.get() == raw; });
        if (it == handles_.end()) return FT_INVALID_HANDLE;
        handle = *it;
        handles_.erase(it);
    }
    std::scoped_lock lock(handle->mutex);
    const int released = shut(*handle);
    return released < 0 ? usb::status_of_error(released) : FT_OK;
}

void Backend::reset() {
    std::vector<std::shared_ptr<Handle>> handles;
    {
        std::scoped_lock lock(mutex_);
        handles.swap(handles_);
    }
    for (const auto& handle : handles) {
        std::scoped_lock lock(handle->mutex);
        shut(*handle);
    }
    std::scoped_lock lock(mutex_);
    forget_list();
    if (list_ != nullptr) ftdi_free(list_);
    list_ = nullptr;
    hint_.clear();
}

// ---------------------------------------------------------------------------------------------
// Entry points

FT_STATUS lf_CreateDeviceInfoList(DWORD* count) {
    return Backend::instance().create_list(count);
}

FT_STATUS lf_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* loc,
                                 void* serial, void* description, FT_HANDLE* handle) {
    return Backend::instance().details(index, flags, type, id, loc, serial, description, handle);
}

FT_STATUS lf_Open(int index, FT_HANDLE* handle) {
    return Backend::instance().open(index, handle);
}

FT_STATUS lf_Close(FT_HANDLE handle) {
    return Backend::instance().close(handle);
}

// A call on an open handle, made with the handle's lock held; FT_INVALID_HANDLE for a handle that
// was never opened here or has been closed.
template <class Call>
FT_STATUS on_open_handle(FT_HANDLE raw, Call&& call) {
    const auto handle = Backend::instance().find(raw);
    if (!handle) return FT_INVALID_HANDLE;
    std::scoped_lock lock(handle->mutex);
    if (!handle->open) return FT_INVALID_HANDLE;
    return call(*handle);
}

FT_STATUS lf_SetBitMode(FT_HANDLE raw, UCHAR mask, UCHAR mode) {
    return on_open_handle(raw, [&](Handle& h) -> FT_STATUS { return set_bit_mode(h, mask, mode); });
}

FT_STATUS lf_SetTimeouts(FT_HANDLE raw, ULONG read_timeout_ms, ULONG write_timeout_ms) {
    return on_open_handle(raw, [&](Handle& h) -> FT_STATUS {
        h.read_timeout_ms = read_timeout_ms;
        h.write_timeout_ms = write_timeout_ms;
        // libftdi1's own requests (latency timer, flow control) use them too.
        h.ftdi->usb_read_timeout = static_cast<int>(read_timeout_ms);
        h.ftdi->usb_write_timeout = static_cast<int>(write_timeout_ms);
        return FT_OK;
    });
}

FT_STATUS lf_Write(FT_HANDLE raw, void* buffer, DWORD size, DWORD* written) {
    return on_open_handle(raw, [&](Handle& h) -> FT_STATUS {
        if (written) *written = 0;
        if (buffer == nullptr && size > 0) return FT_INVALID_PARAMETER;
        return write(h, static_cast<const std::uint8_t*>(buffer), size, written);
    });
}

FT_STATUS lf_Read(FT_HANDLE raw, void* buffer, DWORD size, DWORD* returned) {
    return on_open_handle(raw, [&](Handle& h) -> FT_STATUS {
        if (returned) *returned = 0;
        if (buffer == nullptr && size > 0) return FT_INVALID_PARAMETER;
        return read(h, static_cast<std::uint8_t*>(buffer), size, returned);
    });
}

FT_STATUS lf_GetStatus(FT_HANDLE raw, DWORD* rx_bytes, DWORD* tx_bytes, DWORD* event_status) {
    return on_open_handle(raw, [&](Handle& h) -> FT_STATUS {
        const FT_STATUS status = queue_status(h, rx_bytes);
        if (status != FT_OK) return status;
        if (tx_bytes) *tx_bytes = 0;
        if (event_status) *event_status = 0;
        return FT_OK;
    });
}

}  // namespace

const Functions& functions() {
    static const Functions table = {
        .CreateDeviceInfoList = lf_CreateDeviceInfoList,
        .GetDeviceInfoDetail = lf_GetDeviceInfoDetail,
        .Open = lf_Open,
        .Close = lf_Close,
        .SetBitMode = lf_SetBitMode,
        .SetTimeouts = lf_SetTimeouts,
        .Write = lf_Write,
        .Read = lf_Read,
        .GetStatus = lf_GetStatus,
    };
    return table;
}

void reset() {
    if (Backend* backend = Backend::made()) backend->reset();
}

std::string hint() {
    return Backend::instance().hint();
}

}  // namespace d2xx::libftdi
