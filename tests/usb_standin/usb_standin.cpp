#include "tests/usb_standin/usb_standin.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "d2xx/d2xx_types.h"
#include "sim/simulator.h"

// The libusb functions must be visible to libftdi1 in place of the real library's.
#pragma GCC visibility push(default)
#include <libusb-1.0/libusb.h>
#pragma GCC visibility pop

using d2xx::FT_STATUS;

struct libusb_context {
    int generation = 0;
};

struct libusb_device {
    int references = 1;
    int generation = 0;
    std::size_t index = 0;  // simulator device; the root hub has none
    bool hub = false;
};

struct libusb_device_handle {
    libusb_device* device = nullptr;
    bool claimed = false;
    d2xx::FT_HANDLE sim_handle = nullptr;
    std::vector<std::uint8_t> kernel_copy;  // the bytes of the last bulk OUT transfer
};

namespace usb_standin {
namespace {

constexpr std::uint8_t kStatusBytes[2] = {0x32, 0x60};  // modem status, line status

struct PerDevice {
    Faults faults;
    std::vector<Request> requests;
    Counters counters;
};

struct Submitted {
    libusb_transfer* transfer;
    bool cancelled = false;
};

struct State {
    std::recursive_mutex mutex;
    int generation = 1;
    std::map<std::size_t, PerDevice> devices;
    std::map<std::thread::id, std::deque<Submitted>> queues;  // per submitting thread
    std::size_t in_flight = 0;
    std::size_t most_in_flight = 0;
#ifdef QVX_STANDIN_PRELOAD
    bool configured = false;
#endif
};

State& state() {
    static State* s = new State;  // never destroyed: libusb may be called while exiting
    return *s;
}

sim::Simulator& simulator() {
    return sim::Simulator::instance();
}

bool current(const libusb_device* device) {
    return device != nullptr && device->generation == state().generation && !device->hub &&
           device->index < simulator().device_count();
}

bool current(const libusb_device_handle* handle) {
    return handle != nullptr && current(handle->device);
}

PerDevice& per_device(std::size_t index) {
    return state().devices[index];
}

// What a bus reports for a D2XX failure of the simulated bridge.
int error_of(FT_STATUS status) {
    switch (status) {
        case d2xx::FT_OK:
            return LIBUSB_SUCCESS;
        case d2xx::FT_IO_ERROR:
            return LIBUSB_ERROR_IO;
        case d2xx::FT_DEVICE_NOT_OPENED:
            return LIBUSB_ERROR_BUSY;
        case d2xx::FT_DEVICE_NOT_FOUND:
            return LIBUSB_ERROR_NO_DEVICE;
        case d2xx::FT_INSUFFICIENT_RESOURCES:
            return LIBUSB_ERROR_NO_MEM;
        case d2xx::FT_INVALID_PARAMETER:
            return LIBUSB_ERROR_INVALID_PARAM;
        case d2xx::FT_NOT_SUPPORTED:
            return LIBUSB_ERROR_NOT_SUPPORTED;
        default:
            return LIBUSB_ERROR_OTHER;
    }
}

std::size_t packet_size(const libusb_device* device) {
    const auto& d = simulator().device(device->index);
    return (d.flags() & d2xx::FT_FLAGS_HISPEED) ? 512 : 64;
}

// One bulk transfer on a claimed interface; libusb's result, bytes moved in `moved`.
int bulk(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
         int* moved, unsigned timeout) {
    *moved = 0;
    if (!current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (!handle->claimed || length < 0) return LIBUSB_ERROR_IO;
    PerDevice& device = per_device(handle->device->index);
    if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
        ++device.counters.bulk_out;
        device.counters.bytes_out += static_cast<std::size_t>(length);
        device.counters.out_timeouts.insert(timeout);
        // usbfs copies a transfer's bytes into the kernel before the bus takes them.
        std::vector<std::uint8_t>& kernel = handle->kernel_copy;
        kernel.resize(static_cast<std::size_t>(length));
        if (length > 0) std::memcpy(kernel.data(), data, kernel.size());
        d2xx::DWORD written = 0;
        const FT_STATUS status = simulator().Write(handle->sim_handle, kernel.data(),
                                                   static_cast<d2xx::DWORD>(length), &written);
        if (status != d2xx::FT_OK) return error_of(status);
        *moved = static_cast<int>(written);
        return written < static_cast<d2xx::DWORD>(length) ? LIBUSB_ERROR_TIMEOUT : LIBUSB_SUCCESS;
    }
    ++device.counters.bulk_in;
    device.counters.in_timeouts.insert(timeout);
    if (device.faults.in_timeouts > 0) {
        --device.faults.in_timeouts;
        return LIBUSB_ERROR_TIMEOUT;
    }
    const std::size_t packet = packet_size(handle->device);
    const std::size_t packets = static_cast<std::size_t>(length) / packet;
    if (packets == 0) return LIBUSB_ERROR_OVERFLOW;
    std::vector<std::uint8_t> payload(packets * (packet - 2));
    d2xx::DWORD got = 0;
    const FT_STATUS status = simulator().Read(handle->sim_handle, payload.data(),
                                              static_cast<d2xx::DWORD>(payload.size()), &got);
    if (status != d2xx::FT_OK) return error_of(status);
    std::size_t at = 0;
    std::size_t out = 0;
    do {
        const std::size_t n = std::min<std::size_t>(packet - 2, got - at);
        std::memcpy(data + out, kStatusBytes, 2);
        std::memcpy(data + out + 2, payload.data() + at, n);
        out += n + 2;
        at += n;
    } while (at < got);
    *moved = static_cast<int>(out);
    return LIBUSB_SUCCESS;
}

libusb_transfer_status transfer_status_of(int result) {
    switch (result) {
        case LIBUSB_SUCCESS:
            return LIBUSB_TRANSFER_COMPLETED;
        case LIBUSB_ERROR_TIMEOUT:
            return LIBUSB_TRANSFER_TIMED_OUT;
        case LIBUSB_ERROR_NO_DEVICE:
            return LIBUSB_TRANSFER_NO_DEVICE;
        case LIBUSB_ERROR_PIPE:
            return LIBUSB_TRANSFER_STALL;
        case LIBUSB_ERROR_OVERFLOW:
            return LIBUSB_TRANSFER_OVERFLOW;
        default:
            return LIBUSB_TRANSFER_ERROR;
    }
}

void unref(libusb_device* device) {
    if (device != nullptr && --device->references == 0) delete device;
}

#ifdef QVX_STANDIN_PRELOAD
// In front of a real program the bus holds the devices QVX_USB_STANDIN lists (QUORVEX_SIM's
// syntax); QVX_USB_STANDIN_TRACE names a file for the simulator's call trace.
void configure_once() {
    State& s = state();
    if (s.configured) return;
    s.configured = true;
    const char* devices = std::getenv("QVX_USB_STANDIN");
    simulator().configure(devices ? devices : "");
    const char* trace = std::getenv("QVX_USB_STANDIN_TRACE");
    simulator().set_trace_path(trace ? trace : "");
}
#else
void configure_once() {}
#endif

}  // namespace

void reset() {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    ++s.generation;
    s.devices.clear();
    s.queues.clear();
    s.in_flight = 0;
    s.most_in_flight = 0;
}

Faults& faults(std::size_t device) {
    std::scoped_lock lock(state().mutex);
    return per_device(device).faults;
}

const std::vector<Request>& requests(std::size_t device) {
    std::scoped_lock lock(state().mutex);
    return per_device(device).requests;
}

Counters& counters(std::size_t device) {
    std::scoped_lock lock(state().mutex);
    return per_device(device).counters;
}

void clear_counters() {
    std::scoped_lock lock(state().mutex);
    for (auto& [index, device] : state().devices) {
        device.counters = Counters{};
        device.requests.clear();
    }
    state().most_in_flight = 0;
}

std::size_t most_in_flight() {
    std::scoped_lock lock(state().mutex);
    return state().most_in_flight;
}

}  // namespace usb_standin

// ---------------------------------------------------------------------------------------------
// The libusb functions

using usb_standin::state;

#pragma GCC visibility push(default)
extern "C" {

int libusb_init(libusb_context** context) {
    std::scoped_lock lock(state().mutex);
    usb_standin::configure_once();
    if (context != nullptr) *context = new libusb_context{state().generation};
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context* context) {
    delete context;
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::scoped_lock lock(state().mutex);
    sim::Simulator& sim = usb_standin::simulator();
    const std::size_t count = sim.device_count();
    for (std::size_t i = 0; i < count; ++i) {
        if (const int error = usb_standin::per_device(i).faults.list_error) return error;
    }
    d2xx::DWORD listed = 0;
    const FT_STATUS status = sim.CreateDeviceInfoList(&listed);
    if (status != d2xx::FT_OK) return usb_standin::error_of(status);
    auto** devices = static_cast<libusb_device**>(std::calloc(count + 2, sizeof(libusb_device*)));
    if (devices == nullptr) return LIBUSB_ERROR_NO_MEM;
    devices[0] = new libusb_device{1, state().generation, 0, true};
    for (std::size_t i = 0; i < count; ++i)
        devices[i + 1] = new libusb_device{1, state().generation, i, false};
    *list = devices;
    return static_cast<ssize_t>(count + 1);
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (list == nullptr) return;
    std::scoped_lock lock(state().mutex);
    if (unref_devices) {
        for (libusb_device** device = list; *device != nullptr; ++device)
            usb_standin::unref(*device);
    }
    std::free(list);
}

libusb_device* libusb_ref_device(libusb_device* device) {
    std::scoped_lock lock(state().mutex);
    ++device->references;
    return device;
}

void libusb_unref_device(libusb_device* device) {
    std::scoped_lock lock(state().mutex);
    usb_standin::unref(device);
}

int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    *descriptor = libusb_device_descriptor{};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->bNumConfigurations = 1;
    if (device->hub) {
        descriptor->bDeviceClass = LIBUSB_CLASS_HUB;
        descriptor->idVendor = 0x1d6b;
        descriptor->idProduct = 0x0002;
        return LIBUSB_SUCCESS;
    }
    descriptor->idVendor = 0x0403;
    descriptor->idProduct = 0x6014;
    descriptor->bcdDevice = 0x0900;
    descriptor->iManufacturer = 1;
    descriptor->iProduct = 2;
    descriptor->iSerialNumber = 3;
    return LIBUSB_SUCCESS;
}

int libusb_get_config_descriptor(libusb_device* device, uint8_t index,
                                 libusb_config_descriptor** config) {
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    std::scoped_lock lock(state().mutex);
    const auto packet = static_cast<uint16_t>(
        usb_standin::current(device) ? usb_standin::packet_size(device) : 512);
    auto* endpoints = new libusb_endpoint_descriptor[2]{};
    endpoints[0].bEndpointAddress = 0x81;
    endpoints[1].bEndpointAddress = 0x02;
    for (int i = 0; i < 2; ++i) {
        endpoints[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        endpoints[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        endpoints[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        endpoints[i].wMaxPacketSize = packet;
    }
    auto* setting = new libusb_interface_descriptor{};
    setting->bLength = LIBUSB_DT_INTERFACE_SIZE;
    setting->bDescriptorType = LIBUSB_DT_INTERFACE;
    setting->bNumEndpoints = 2;
    setting->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    setting->endpoint = endpoints;
    auto* interface = new libusb_interface{};
    interface->altsetting = setting;
    interface->num_altsetting = 1;
    auto* c = new libusb_config_descriptor{};
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    c->bNumInterfaces = 1;
    c->bConfigurationValue = 1;
    c->MaxPower = 45;
    c->interface = interface;
    *config = c;
    return LIBUSB_SUCCESS;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (config == nullptr) return;
    delete[] config->interface->altsetting->endpoint;
    delete config->interface->altsetting;
    delete config->interface;
    delete config;
}

uint8_t libusb_get_bus_number(libusb_device*) {
    return 1;
}

uint8_t libusb_get_device_address(libusb_device* device) {
    return device->hub ? 1 : static_cast<uint8_t>(device->index + 2);
}

int libusb_get_port_numbers(libusb_device* device, uint8_t* ports, int length) {
    if (device->hub) return 0;
    if (length < 1) return LIBUSB_ERROR_OVERFLOW;
    ports[0] = static_cast<uint8_t>(device->index + 1);
    return 1;
}

int libusb_get_device_speed(libusb_device* device) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(device)) return LIBUSB_SPEED_HIGH;
    return usb_standin::packet_size(device) == 512 ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(device)) return LIBUSB_ERROR_NO_DEVICE;
    if (const int error = usb_standin::per_device(device->index).faults.open_error) return error;
    ++device->references;
    *handle = new libusb_device_handle{device, false, nullptr, {}};
    return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) return;
    std::scoped_lock lock(state().mutex);
    // Closing gives up a claimed interface.
    if (handle->claimed && usb_standin::current(handle))
        usb_standin::simulator().Close(handle->sim_handle);
    usb_standin::unref(handle->device);
    delete handle;
}

int libusb_get_configuration(libusb_device_handle*, int* configuration) {
    *configuration = 1;
    return LIBUSB_SUCCESS;
}

int libusb_set_configuration(libusb_device_handle*, int) {
    return LIBUSB_SUCCESS;
}

int libusb_kernel_driver_active(libusb_device_handle* handle, int) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    return usb_standin::per_device(handle->device->index).faults.kernel_driver ? 1 : 0;
}

int libusb_detach_kernel_driver(libusb_device_handle* handle, int) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    usb_standin::Faults& faults = usb_standin::per_device(handle->device->index).faults;
    if (!faults.kernel_driver) return LIBUSB_ERROR_NOT_FOUND;
    if (faults.detach_error != 0) {
        errno = faults.detach_error == LIBUSB_ERROR_ACCESS ? EPERM : EBUSY;
        return faults.detach_error;
    }
    faults.kernel_driver = false;
    return LIBUSB_SUCCESS;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_SUCCESS;
}

int libusb_claim_interface(libusb_device_handle* handle, int interface) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (interface != 0) return LIBUSB_ERROR_NOT_FOUND;
    if (handle->claimed) return LIBUSB_SUCCESS;
    const usb_standin::Faults& faults = usb_standin::per_device(handle->device->index).faults;
    if (faults.kernel_driver) return LIBUSB_ERROR_BUSY;
    if (faults.claim_error != 0) return faults.claim_error;
    // The bridge's own open: busy when another handle has it.
    d2xx::FT_HANDLE sim_handle = nullptr;
    const FT_STATUS status =
        usb_standin::simulator().Open(static_cast<int>(handle->device->index), &sim_handle);
    if (status != d2xx::FT_OK) return usb_standin::error_of(status);
    handle->claimed = true;
    handle->sim_handle = sim_handle;
    return LIBUSB_SUCCESS;
}

int libusb_release_interface(libusb_device_handle* handle, int) {
    std::scoped_lock lock(state().mutex);
    if (handle == nullptr || !handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
    handle->claimed = false;
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    return usb_standin::error_of(usb_standin::simulator().Close(handle->sim_handle));
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                       unsigned char* data, int length) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    std::string text;
    if (index == 1) {
        text = "FTDI";
    } else if (index == 2 || index == 3) {
        char serial[16] = {};
        char description[64] = {};
        const FT_STATUS status = usb_standin::simulator().GetDeviceInfoDetail(
            static_cast<d2xx::DWORD>(handle->device->index), nullptr, nullptr, nullptr, nullptr,
            serial, description, nullptr);
        if (status != d2xx::FT_OK) return LIBUSB_ERROR_IO;
        text = index == 2 ? description : serial;
    } else {
        return LIBUSB_ERROR_PIPE;
    }
    const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(data, text.data(), n);
    data[n] = '\0';
    return static_cast<int>(n);
}

int libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type, uint8_t request,
                            uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                            unsigned int timeout) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    usb_standin::PerDevice& device = usb_standin::per_device(handle->device->index);
    ++device.counters.control;
    device.requests.push_back({request, value, index, timeout});
    if (device.faults.control_failures > 0) {
        --device.faults.control_failures;
        return device.faults.control_error;
    }
    if ((request_type & LIBUSB_ENDPOINT_IN) != 0) {  // modem status, latency timer, pins
        if (data != nullptr) std::memset(data, 0, length);
        return length;
    }
    constexpr uint8_t kSetBitMode = 0x0B;
    if (request == kSetBitMode) {
        if (!handle->claimed) return LIBUSB_ERROR_IO;
        return usb_standin::error_of(usb_standin::simulator().SetBitMode(
            handle->sim_handle, static_cast<d2xx::UCHAR>(value & 0xFF),
            static_cast<d2xx::UCHAR>(value >> 8)));
    }
    return 0;  // reset, purge, latency timer, flow control, baud rate: accepted
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeout) {
    std::scoped_lock lock(state().mutex);
    int moved = 0;
    const int result = usb_standin::bulk(handle, endpoint, data, length, &moved, timeout);
    if (transferred != nullptr) *transferred = moved;
    return result;
}

libusb_transfer* libusb_alloc_transfer(int iso_packets) {
    const std::size_t size =
        sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * std::size_t(iso_packets);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void libusb_free_transfer(libusb_transfer* transfer) {
    if (transfer != nullptr && (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER))
        std::free(transfer->buffer);
    std::free(transfer);
}

int libusb_submit_transfer(libusb_transfer* transfer) {
    auto& s = state();
    std::scoped_lock lock(s.mutex);
    if (!usb_standin::current(transfer->dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_NOT_SUPPORTED;
    s.queues[std::this_thread::get_id()].push_back({transfer});
    ++s.in_flight;
    s.most_in_flight = std::max(s.most_in_flight, s.in_flight);
    return LIBUSB_SUCCESS;
}

int libusb_cancel_transfer(libusb_transfer* transfer) {
    std::scoped_lock lock(state().mutex);
    for (auto& [thread, queue] : state().queues) {
        for (usb_standin::Submitted& submitted : queue) {
            if (submitted.transfer != transfer) continue;
            if (submitted.cancelled) return LIBUSB_ERROR_NOT_FOUND;
            submitted.cancelled = true;
            return LIBUSB_SUCCESS;
        }
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

int libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int* completed) {
    libusb_transfer* transfer = nullptr;
    {
        auto& s = state();
        std::scoped_lock lock(s.mutex);
        if (completed != nullptr && *completed) return LIBUSB_SUCCESS;
        auto& queue = s.queues[std::this_thread::get_id()];
        if (queue.empty()) return LIBUSB_SUCCESS;  // nothing pending: the wait timed out
        const usb_standin::Submitted submitted = queue.front();
        queue.pop_front();
        --s.in_flight;
        transfer = submitted.transfer;
        if (submitted.cancelled) {
            transfer->status = LIBUSB_TRANSFER_CANCELLED;
            transfer->actual_length = 0;
        } else {
            int moved = 0;
            const int result =
                usb_standin::bulk(transfer->dev_handle, transfer->endpoint, transfer->buffer,
                                  transfer->length, &moved, transfer->timeout);
            transfer->actual_length = moved;
            transfer->status = usb_standin::transfer_status_of(result);
        }
    }
    if (transfer->callback != nullptr) transfer->callback(transfer);
    return LIBUSB_SUCCESS;
}

int libusb_handle_events_timeout(libusb_context* context, struct timeval* wait) {
    return libusb_handle_events_timeout_completed(context, wait, nullptr);
}

}  // extern "C"
#pragma GCC visibility pop
