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
#include <utility>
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

// One FT232H of the device list; a copy keeps the device referenced while a call works on it
// without the backend's mutex.
struct ListedDevice {
    std::shared_ptr<libusb_device> usb;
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

// A stable number per socket: the bus number in bits 24-31, the root hub's port (root hubs may
// have more than 15) in bits 16-23, then one hex digit for each hub port below it (a hub has at
// most 15 ports there), four of them; a chain of more than four hubs below the root keeps the
// first four.
DWORD location_of(int bus, const std::vector<std::uint8_t>& ports) {
    DWORD location = static_cast<DWORD>(bus & 0xFF) << 24;
    if (ports.empty()) return location;
    location |= static_cast<DWORD>(ports[0]) << 16;
    for (std::size_t i = 1; i < ports.size() && i <= 4; ++i)
        location |= static_cast<DWORD>(ports[i] & 0xFu) << (16 - 4 * i);
    return location;
}

// The IN endpoint's packet size from the configuration descriptor (each packet from the bridge
// begins with two status bytes); the link speed's when the descriptor cannot be read.
std::size_t in_packet_size(libusb_device* device, bool high_speed) {
    std::size_t size = high_speed ? 512 : 64;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) < 0 || config == nullptr) return size;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
        for (int i = 0; i < setting.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
            if (endpoint.bEndpointAddress == kBulkIn && (endpoint.wMaxPacketSize & 0x7FF) > 2)
                size = endpoint.wMaxPacketSize & 0x7FFu;
        }
    }
    libusb_free_config_descriptor(config);
    return size;
}

// One string descriptor as text; "" for a string the bridge does not have (index 0) or that
// cannot be read. libusb's result.
int read_string(libusb_device_handle* usb, std::uint8_t index, char* text, std::size_t size) {
    text[0] = '\0';
    if (index == 0) return 0;
    // libusb ends the text with a NUL inside the buffer.
    const int n = libusb_get_string_descriptor_ascii(
        usb, index, reinterpret_cast<unsigned char*>(text), static_cast<int>(size));
    text[std::clamp(n, 0, static_cast<int>(size - 1))] = '\0';
    return n;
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
    const int released = libusb_release_interface(handle.usb, kInterface);
    libusb_close(handle.usb);
    handle.usb = nullptr;
    handle.open = false;
    return released;
}

// An opened USB handle whose interface this backend claimed, given back unless kept.
struct Claim {
    libusb_device_handle* usb = nullptr;
    bool claimed = false;
    ~Claim() {
        if (usb == nullptr) return;
        if (claimed) libusb_release_interface(usb, kInterface);
        libusb_close(usb);
    }
    libusb_device_handle* keep() { return std::exchange(usb, nullptr); }
};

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
    // Takes the mutex: USB I/O runs without it, so that no card's transfers wait for another
    // card's slow string reads or open.
    void set_hint(usb::Hint hint, const std::string& node) {
        std::scoped_lock lock(mutex_);
        hint_ = usb::hint_text(hint, node);
    }

  private:
    bool start();  // the libusb context, made on first use
    void forget_list();
    FT_STATUS read_strings(const ListedDevice& device, char* description, char* serial);
    Handle* open_handle_of(const ListedDevice& device);

    static inline std::atomic<Backend*> made_{nullptr};
    std::mutex mutex_;              // the list, the table of handles and the hint; never held
                                    // across USB I/O on a bridge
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
    devices_.clear();
}

FT_STATUS Backend::create_list(DWORD* count) {
    std::scoped_lock lock(mutex_);
    if (count == nullptr) return FT_INVALID_PARAMETER;
    *count = 0;
    if (!start()) return FT_OK;  // no USB at all: an empty list
    // A fresh look at the bus: what stood in the way before is found again if it still does
    // (a string read refused, an open that fails), and forgotten if not.
    hint_.clear();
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
        device.usb = std::shared_ptr<libusb_device>(libusb_ref_device(usb), libusb_unref_device);
        device.bus = libusb_get_bus_number(usb);
        device.address = libusb_get_device_address(usb);
        std::uint8_t ports[8];
        const int depth = libusb_get_port_numbers(usb, ports, sizeof ports);
        if (depth > 0) device.ports.assign(ports, ports + depth);
        device.location = location_of(device.bus, device.ports);
        // Some kernels cannot tell the speed; a bridge is high-speed unless known otherwise.
        const int speed = libusb_get_device_speed(usb);
        device.high_speed = speed >= LIBUSB_SPEED_HIGH || speed == LIBUSB_SPEED_UNKNOWN;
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

// The product and serial-number strings, each on its own: a bridge without one (or whose string
// cannot be read) is listed with that string empty, as the vendor library lists it, and so is a
// device this user may not open.
FT_STATUS Backend::read_strings(const ListedDevice& device, char* description, char* serial) {
    description[0] = serial[0] = '\0';
    libusb_device_handle* usb = nullptr;
    const int opened = libusb_open(device.usb.get(), &usb);
    if (opened == LIBUSB_ERROR_ACCESS) {
        set_hint(usb::Hint::Permission, "/dev/bus/usb/" + device.node());
        return FT_OK;
    }
    if (opened < 0) return usb::status_of_error(opened);
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device.usb.get(), &descriptor);
    const int product = read_string(usb, descriptor.iProduct, description, kDescriptionSize);
    const int number = read_string(usb, descriptor.iSerialNumber, serial, kSerialSize);
    libusb_close(usb);
    if (product == LIBUSB_ERROR_NO_DEVICE || number == LIBUSB_ERROR_NO_DEVICE)
        return FT_DEVICE_NOT_FOUND;
    return FT_OK;
}

FT_STATUS Backend::details(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* location,
                           void* serial, void* description, FT_HANDLE* handle) {
    ListedDevice device;
    {
        std::scoped_lock lock(mutex_);
        if (index >= devices_.size()) return FT_DEVICE_NOT_FOUND;
        device = devices_[index];
    }
    char description_text[kDescriptionSize] = {};
    char serial_text[kSerialSize] = {};
    const FT_STATUS status = read_strings(device, description_text, serial_text);
    if (status != FT_OK) return status;
    Handle* open_here = nullptr;
    {
        std::scoped_lock lock(mutex_);
        open_here = open_handle_of(device);
    }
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

// Opens the bridge without touching its state: a card another program left playing plays on.
// Only the bridge's buffers are purged (stale bytes from before), which leaves its mode alone.
FT_STATUS Backend::open(int index, FT_HANDLE* result) {
    if (result == nullptr) return FT_INVALID_PARAMETER;
    ListedDevice device;
    std::string node;
    {
        std::scoped_lock lock(mutex_);
        if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) {
            return FT_DEVICE_NOT_FOUND;
        }
        device = devices_[static_cast<std::size_t>(index)];
        node = "/dev/bus/usb/" + device.node();
        if (open_handle_of(device) != nullptr) {
            hint_ = usb::hint_text(usb::Hint::OpenHere, node);
            return FT_DEVICE_NOT_OPENED;
        }
    }
    Claim claim;
    const int opened = libusb_open(device.usb.get(), &claim.usb);
    if (opened < 0) {
        claim.usb = nullptr;
        if (opened == LIBUSB_ERROR_ACCESS) set_hint(usb::Hint::Permission, node);
        return usb::status_of_error(opened);
    }
    // The kernel's serial driver binds to every FT232H; it has to let go of the interface.
    if (libusb_kernel_driver_active(claim.usb, kInterface) == 1) {
        const int detached = libusb_detach_kernel_driver(claim.usb, kInterface);
        if (detached < 0 && detached != LIBUSB_ERROR_NOT_FOUND) {
            set_hint(
                detached == LIBUSB_ERROR_ACCESS ? usb::Hint::Permission : usb::Hint::KernelDriver,
                node);
            return FT_DEVICE_NOT_OPENED;
        }
    }
    const int claimed = libusb_claim_interface(claim.usb, kInterface);
    if (claimed < 0) {
        if (claimed == LIBUSB_ERROR_ACCESS) set_hint(usb::Hint::Permission, node);
        if (claimed == LIBUSB_ERROR_BUSY) set_hint(usb::Hint::Busy, node);
        return usb::status_of_error(claimed);
    }
    claim.claimed = true;
    auto handle = std::make_shared<Handle>();
    handle->usb = claim.usb;
    handle->bus = device.bus;
    handle->address = device.address;
    handle->packet_size = in_packet_size(device.usb.get(), device.high_speed);
    for (const std::uint16_t purge : {SIO_TCOFLUSH, SIO_TCIFLUSH}) {
        const int purged = control(*handle, SIO_RESET_REQUEST, purge);
        if (purged < 0) return usb::status_of_error(purged);
    }
    std::scoped_lock lock(mutex_);
    if (list_ == nullptr) return FT_DEVICE_NOT_FOUND;  // the backend was reset meanwhile
    handle->context = list_->usb_ctx;
    claim.keep();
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
