#include "d2xx/libftdi_backend.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "d2xx/usb_status.h"

namespace d2xx::libftdi {
namespace {

constexpr int kVendorId = 0x0403;
constexpr int kProductId = 0x6014;
constexpr DWORD kDeviceId = 0x04036014;
constexpr int kInterface = 0;
// Until FT_SetTimeouts: libftdi1's own default, so that no transfer of a fresh handle waits
// forever.
constexpr unsigned kDefaultTimeoutMs = 5000;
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

class Backend {
  public:
    static Backend& instance() {
        // Never destroyed: handles may still be closed while the program exits.
        static Backend* backend = new Backend;
        return *backend;
    }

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
    libusb_device_handle* usb = handle->usb_handle();
    const int released = libusb_release_interface(usb, kInterface);
    libusb_close(usb);
    ftdi_set_usbdev(handle->ftdi, nullptr);
    ftdi_free(handle->ftdi);
    handle->ftdi = nullptr;
    handle->open = false;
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
        libusb_release_interface(handle->usb_handle(), kInterface);
        libusb_close(handle->usb_handle());
        ftdi_set_usbdev(handle->ftdi, nullptr);
        ftdi_free(handle->ftdi);
        handle->ftdi = nullptr;
        handle->open = false;
    }
    std::scoped_lock lock(mutex_);
    forget_list();
    if (list_ != nullptr) ftdi_free(list_);
    list_ = nullptr;
    hint_.clear();
}

// ---------------------------------------------------------------------------------------------
// The data path of one handle (its mutex held).

// One vendor request to the bridge, with the handle's write timeout; libusb's result.
int control(Handle& h, std::uint8_t request, std::uint16_t value) {
    return libusb_control_transfer(h.usb_handle(), FTDI_DEVICE_OUT_REQTYPE, request, value,
                                   static_cast<std::uint16_t>(h.ftdi->index), nullptr, 0,
                                   h.write_timeout_ms);
}

// One bulk IN transfer: the bridge's packets, each led by its two modem-status bytes, whose data
// joins the receive buffer. Bytes that arrived before a timeout or an error are kept.
FT_STATUS fill(Handle& h, unsigned timeout_ms) {
    if (h.packets.empty()) h.packets.resize(kReadTransferBytes);
    int actual = 0;
    const int result = libusb_bulk_transfer(
        h.usb_handle(), static_cast<unsigned char>(h.ftdi->out_ep), h.packets.data(),
        static_cast<int>(h.packets.size()), &actual, timeout_ms);
    if (h.taken > 0 && h.taken == h.received.size()) {
        h.received.clear();
        h.taken = 0;
    }
    const std::size_t packet = h.ftdi->max_packet_size;
    for (std::size_t at = 0; at < static_cast<std::size_t>(std::max(actual, 0)); at += packet) {
        const std::size_t length = std::min<std::size_t>(packet, actual - at);
        if (length > 2) {
            h.received.insert(h.received.end(), h.packets.begin() + at + 2,
                              h.packets.begin() + at + length);
        }
    }
    if (result == 0 || result == LIBUSB_ERROR_TIMEOUT) return FT_OK;
    return usb::status_of_error(result);
}

std::size_t take(Handle& h, std::uint8_t* out, std::size_t wanted) {
    const std::size_t n = std::min(wanted, h.available());
    std::memcpy(out, h.received.data() + h.taken, n);
    h.taken += n;
    if (h.taken == h.received.size()) {
        h.received.clear();
        h.taken = 0;
    } else if (h.taken > kReadTransferBytes) {
        h.received.erase(h.received.begin(), h.received.begin() + static_cast<long>(h.taken));
        h.taken = 0;
    }
    return n;
}

// One transfer of a write. Its callback may run in whichever thread handles libusb's events.
struct Flight {
    libusb_transfer* transfer = nullptr;
    int* event = nullptr;  // set when any transfer of the write completes
    std::atomic<bool> done = false;
};

extern "C" void write_done(libusb_transfer* transfer) {
    auto* flight = static_cast<Flight*>(transfer->user_data);
    flight->done = true;
    *flight->event = 1;
}

// A write larger than one chunk: up to kWritesInFlight transfers queued at the bridge at once, so
// that the bus never waits for the host between two of them. The first transfer that fails or
// ends short (its timeout expired) ends the write: the ones behind it are cancelled and only the
// bytes before the gap count as written.
FT_STATUS write_in_flight(Handle& h, const std::uint8_t* bytes, std::size_t size, DWORD* written) {
    std::deque<Flight> flights;  // submission order; a deque keeps the addresses stable
    int event = 0;
    std::size_t next = 0;
    std::size_t moved = 0;
    bool stopped = false;
    FT_STATUS status = FT_OK;
    auto submit_more = [&] {
        while (!stopped && next < size && flights.size() < kWritesInFlight) {
            const std::size_t length = std::min(kWriteChunkBytes, size - next);
            libusb_transfer* transfer = libusb_alloc_transfer(0);
            if (transfer == nullptr) {
                status = FT_INSUFFICIENT_RESOURCES;
                stopped = true;
                return;
            }
            Flight& flight = flights.emplace_back();
            flight.transfer = transfer;
            flight.event = &event;
            libusb_fill_bulk_transfer(
                transfer, h.usb_handle(), static_cast<unsigned char>(h.ftdi->in_ep),
                const_cast<std::uint8_t*>(bytes + next), static_cast<int>(length), write_done,
                &flight, h.write_timeout_ms);
            const int submitted = libusb_submit_transfer(transfer);
            if (submitted < 0) {
                libusb_free_transfer(transfer);
                flights.pop_back();
                status = usb::status_of_error(submitted);
                stopped = true;
                return;
            }
            next += length;
        }
    };
    submit_more();
    while (!flights.empty()) {
        Flight& first = flights.front();
        if (!first.done) {
            event = 0;
            if (!first.done) {
                timeval wait{0, 100'000};
                libusb_handle_events_timeout_completed(h.usb, &wait, &event);
            }
            continue;
        }
        libusb_transfer* transfer = first.transfer;
        if (!stopped) {
            moved += static_cast<std::size_t>(transfer->actual_length);
            if (transfer->status != LIBUSB_TRANSFER_COMPLETED ||
                transfer->actual_length < transfer->length) {
                status = usb::status_of_transfer(transfer->status);
                stopped = true;
                for (Flight& behind : flights) {
                    if (&behind != &first && !behind.done) libusb_cancel_transfer(behind.transfer);
                }
            }
        }
        libusb_free_transfer(transfer);
        flights.pop_front();
        submit_more();
    }
    if (written) *written = static_cast<DWORD>(moved);
    return status;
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

FT_STATUS lf_SetBitMode(FT_HANDLE raw, UCHAR mask, UCHAR mode) {
    const auto handle = Backend::instance().find(raw);
    if (!handle) return FT_INVALID_HANDLE;
    std::scoped_lock lock(handle->mutex);
    if (!handle->open) return FT_INVALID_HANDLE;
    Handle& h = *handle;
    // The request libftdi1's ftdi_set_bitmode sends, made here so that libusb's own error reaches
    // the caller: mode in the high byte, the pin mask (CBUS: directions and levels) in the low.
    const int set =
        control(h, SIO_SET_BITMODE_REQUEST, static_cast<std::uint16_t>(mode << 8 | mask));
    if (set < 0) return usb::status_of_error(set);
    h.ftdi->bitbang_mode = mode;
    h.ftdi->bitbang_enabled = mode != 0;
    if (mode == FT_BITMODE_SYNC_FIFO) {
        // The FIFO mode wants a short latency timer and RTS/CTS flow control; large transfers.
        if (ftdi_set_latency_timer(h.ftdi, kFifoLatencyMs) < 0) return FT_IO_ERROR;
        if (ftdi_setflowctrl(h.ftdi, SIO_RTS_CTS_HS) < 0) return FT_IO_ERROR;
        ftdi_read_data_set_chunksize(h.ftdi, kReadTransferBytes);
        ftdi_write_data_set_chunksize(h.ftdi, kWriteChunkBytes);
    }
    return FT_OK;
}

FT_STATUS lf_SetTimeouts(FT_HANDLE raw, ULONG read_timeout_ms, ULONG write_timeout_ms) {
    const auto handle = Backend::instance().find(raw);
    if (!handle) return FT_INVALID_HANDLE;
    std::scoped_lock lock(handle->mutex);
    if (!handle->open) return FT_INVALID_HANDLE;
    handle->read_timeout_ms = read_timeout_ms;
    handle->write_timeout_ms = write_timeout_ms;
    // libftdi1's own requests (latency timer, flow control) use them too.
    handle->ftdi->usb_read_timeout = static_cast<int>(read_timeout_ms);
    handle->ftdi->usb_write_timeout = static_cast<int>(write_timeout_ms);
    return FT_OK;
}

FT_STATUS lf_Write(FT_HANDLE raw, void* buffer, DWORD size, DWORD* written) {
    const auto handle = Backend::instance().find(raw);
    if (!handle) return FT_INVALID_HANDLE;
    std::scoped_lock lock(handle->mutex);
    if (!handle->open) return FT_INVALID_HANDLE;
    if (written) *written = 0;
    if (buffer == nullptr && size > 0) return FT_INVALID_PARAMETER;
    if (size == 0) return FT_OK;
    Handle& h = *handle;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (size > kWriteChunkBytes) return write_in_flight(h, bytes, size, written);
    // One bulk transfer; a timeout reports the bytes that went out, as the vendor library does.
    int actual = 0;
    const int result = libusb_bulk_transfer(
        h.usb_handle(), static_cast<unsigned char>(h.ftdi->in_ep), const_cast<std::uint8_t*>(bytes),
        static_cast<int>(size), &actual, h.write_timeout_ms);
    if (written) *written = static_cast<DWORD>(std::max(actual, 0));
    if (result == 0 || result == LIBUSB_ERROR_TIMEOUT) return FT_OK;
    return usb::status_of_error(result);
}

FT_STATUS lf_Read(FT_HANDLE raw, void* buffer, DWORD size, DWORD* returned) {
    const auto handle = Backend::instance().find(raw);
    if (!handle) return FT_INVALID_HANDLE;
    std::scoped_lock lock(handle->mutex);
    if (!handle->open) return FT_INVALID_HANDLE;
    if (returned) *returned = 0;
    if (buffer == nullptr && size > 0) return FT_INVALID_PARAMETER;
    Handle& h = *handle;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t got = take(h, out, size);
    // What is missing is read until the read timeout; the bridge answers every latency period,
    // so each transfer returns soon, and their number is bounded too.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(h.read_timeout_ms);
    const unsigned most = std::max(1u, h.read_timeout_ms / kFifoLatencyMs);
    FT_STATUS status = FT_OK;
    for (unsigned round = 0; got < size && round < most; ++round) {
        if (h.read_timeout_ms != 0 && round > 0 && Clock::now() >= deadline) break;
        status = fill(h, h.read_timeout_ms);
        got += take(h, out + got, size - got);
        if (status != FT_OK) break;
    }
    if (returned) *returned = static_cast<DWORD>(got);
    return status;
}

FT_STATUS lf_GetStatus(FT_HANDLE raw, DWORD* rx_bytes, DWORD* tx_bytes, DWORD* event_status) {
    const auto handle = Backend::instance().find(raw);
    if (!handle) return FT_INVALID_HANDLE;
    std::scoped_lock lock(handle->mutex);
    if (!handle->open) return FT_INVALID_HANDLE;
    Handle& h = *handle;
    // libftdi1 has no receive-queue request: what the bridge holds is read into the buffer, and
    // the buffer's length is the answer.
    const unsigned wait =
        h.read_timeout_ms == 0 ? kStatusPollMs : std::min(h.read_timeout_ms, kStatusPollMs);
    const FT_STATUS status = fill(h, wait);
    if (status != FT_OK) return status;
    if (rx_bytes) *rx_bytes = static_cast<DWORD>(h.available());
    if (tx_bytes) *tx_bytes = 0;
    if (event_status) *event_status = 0;
    return FT_OK;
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
    Backend::instance().reset();
}

std::string hint() {
    return Backend::instance().hint();
}

}  // namespace d2xx::libftdi
