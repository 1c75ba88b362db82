/*
 * Implements the libusb functions that libftdi1 uses on top of the simulator, so that a driver
 * runs without a USB bus. One State under one mutex holds the bridges' settings, the open handles
 * and the queue of asynchronous transfers. A call checks that its device object still stands for a
 * plugged bridge, applies the faults a test has set and passes the bytes to the simulator. Queued
 * transfers are completed by a thread that handles events or makes a synchronous bulk transfer,
 * with the mutex released during their callbacks. Tests steer and observe this through the
 * usb_standin functions and call reset between runs.
 */
#include "tests/usb_standin/usb_standin.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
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

// A listing makes new objects, so several may stand for one bridge. The generation and the plug
// number tell current() whether the object is stale; the memory itself lives until its last
// reference is given up.
struct libusb_device {
    int references = 1;
    int generation = 0;
    std::size_t index = 0;  // simulator device; the root hub has none
    // The hub's index stays 0, which is also the first bridge's, so this flag must be checked
    // before the index is used.
    bool hub = false;
    int plug = 0;  // the plugging of the bridge this device object stands for
};

// Holds a reference on its device from libusb_open to libusb_close. sim_handle has a meaning only
// while claimed is set, because claiming the interface is what opens the simulated device.
struct libusb_device_handle {
    libusb_device* device = nullptr;
    bool claimed = false;
    d2xx::FT_HANDLE sim_handle = nullptr;
    std::vector<std::uint8_t> kernel_copy;  // the bytes of the last bulk OUT transfer
};

namespace usb_standin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kStatusBytes[2] = {0x32, 0x60};  // modem status, line status
// How long an IN transfer without data waits before the bridge answers with a bare status pair.
// Plugging in again restores this value.
constexpr unsigned kDefaultLatencyMs = 16;
// Of the OUT control requests, these two change the simulated bridge; the others are accepted
// without effect.
constexpr std::uint8_t kSetLatencyTimer = 0x09;
constexpr std::uint8_t kSetBitMode = 0x0B;
// A string read waits at the gate at most this long.
constexpr auto kGateWait = std::chrono::seconds(10);

// The entry outlives an unplugging: faults, counters, requests and ports carry over to the bridge
// plugged in again, and reset() drops them.
struct PerDevice {
    Faults faults;
    std::vector<Request> requests;
    Counters counters;
    unsigned latency_ms = kDefaultLatencyMs;
    // With a wire rate: when the bridge has taken every asynchronous OUT transfer queued so far.
    std::chrono::steady_clock::time_point wire_free{};
    bool unplugged = false;
    // Goes up with each replug, so that device objects listed before stay stale although the index
    // is the same.
    int plug = 0;
    std::vector<std::uint8_t> ports;  // empty: root port index + 1
};

// The transfer belongs to the caller, who must keep it until its callback has run. The entry
// leaves the queue just before the transfer is carried out.
struct Submitted {
    libusb_transfer* transfer;
    std::thread::id thread;  // the submitter
    // An OUT transfer's bytes: usbfs copies them into the kernel when the transfer is submitted,
    // in the submitting thread.
    std::vector<std::uint8_t> kernel;
    // A mark for the thread that handles events: the entry stays queued, and its callback still
    // runs, with the status LIBUSB_TRANSFER_CANCELLED.
    bool cancelled = false;
    // With a wire rate: when the bridge has taken the transfer's bytes; none before that.
    std::chrono::steady_clock::time_point due{};
};

// The mutex guards everything here. It is released during callbacks, during the latency wait of an
// IN transfer and while waiting on `changed`, so what was read before such a point must be checked
// again after it.
struct State {
    std::mutex mutex;
    std::condition_variable changed;  // a completion, a submission, the string gate
    int generation = 1;
    std::map<std::size_t, PerDevice> devices;
    std::set<libusb_device_handle*> handles;
    // Asynchronous transfers of all handles, in submission order.
    std::deque<Submitted> queue;
    // Stays set while the callback runs without the mutex, which keeps other threads from
    // completing a transfer at the same time.
    bool handling = false;  // a thread is handling events (libusb's events lock)
    bool reserved = false;  // only event_thread handles events
    std::thread::id event_thread;
    // These three only count up, and reset() leaves them alone. A waiting thread compares them
    // with the values it saw before, to learn what happened while it slept.
    std::uint64_t completions = 0;
    std::uint64_t submissions = 0;
    std::uint64_t cancellations = 0;
    std::size_t others_wakeups = 0;    // event waits ended by another transfer's completion
    double wire_bytes_per_second = 0;  // 0: every transfer is taken at once
    // Submitted transfers whose completion has not reached its accounting yet, whether they wait
    // in the queue or are being carried out.
    std::size_t in_flight = 0;
    std::size_t most_in_flight = 0;
    std::size_t foreign_completions = 0;
    std::size_t usbfs_limit = kDefaultUsbfsBytes;
    // Bytes a test sets aside. They narrow the limit but do not show up in usbfs_used or in its
    // peak.
    std::size_t usbfs_held = 0;
    std::size_t usbfs_used = 0;
    std::size_t usbfs_most = 0;
    std::size_t usbfs_refusals = 0;
    int contexts = 0;
    bool gate_closed = false;
    // String readers blocked at the gate right now; wait_for_string_readers watches this number.
    std::size_t gate_waiting = 0;
#ifdef QVX_STANDIN_PRELOAD
    bool configured = false;
#endif
};

State& state() {
    static State* s = new State;  // never destroyed: libusb may be called while exiting
    return *s;
}

using Lock = std::unique_lock<std::mutex>;

sim::Simulator& simulator() {
    return sim::Simulator::instance();
}

// Creates the entry on first use. Entries of a std::map keep their address when others are added,
// so a reference holds until reset() clears the map.
PerDevice& per_device(std::size_t index) {
    return state().devices[index];
}

// With the state's mutex held.
bool current(const libusb_device* device) {
    // The order matters: hub and index are checked before per_device, which would otherwise make
    // an entry for a device that does not exist. A null device or one of an earlier generation
    // counts as gone.
    if (device == nullptr || device->generation != state().generation || device->hub ||
        device->index >= simulator().device_count()) {
        return false;
    }
    const PerDevice& d = per_device(device->index);
    // A device object listed before a replug has plug 0 while the bridge now has 1, so it stays
    // stale even though the bridge is back.
    return !d.unplugged && d.plug == device->plug;
}

bool current(const libusb_device_handle* handle) {
    return handle != nullptr && current(handle->device);
}

void unplug_now(std::size_t index) {
    State& s = state();
    PerDevice& d = per_device(index);
    // A second unplugging changes nothing, and the claims are closed once.
    if (d.unplugged) return;
    d.unplugged = true;
    // The bridge is gone, and with it every claim on it.
    for (libusb_device_handle* handle : s.handles) {
        if (handle->device->index != index || handle->device->generation != s.generation ||
            !handle->claimed) {
            continue;
        }
        // Closing the simulated device here lets a new handle claim it after a replug. Clearing
        // `claimed` keeps libusb_close from closing it a second time.
        simulator().Close(handle->sim_handle);
        handle->claimed = false;
    }
}

// One transfer on the bus of the handle's bridge: whether the bridge is (still) there for it.
bool on_the_bus(const libusb_device_handle* handle) {
    // A stale handle does not use up the countdown.
    if (!current(handle)) return false;
    // The number of transfers that still succeed; a negative value means no unplugging is planned.
    // With 2, two transfers pass and the third finds 0 and pulls the plug. Control and bulk
    // transfers count alike.
    long& left = per_device(handle->device->index).faults.unplug_after;
    if (left == 0) {
        // Disarmed first, so that a bridge plugged in again is not pulled at its next transfer.
        left = -1;
        unplug_now(handle->device->index);
        return false;
    }
    if (left > 0) --left;
    return true;
}

// What a bus reports for a D2XX failure of the simulated bridge.
int error_of(FT_STATUS status) {
    switch (status) {
        case d2xx::FT_OK:
            return LIBUSB_SUCCESS;
        case d2xx::FT_IO_ERROR:
            return LIBUSB_ERROR_IO;
        // The simulator's refusal to open a device a second time reaches the caller as a busy
        // interface.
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

// The largest bulk packet: 512 bytes at high speed, 64 at full speed. The index must be valid, so
// callers check current() first and a hub must not come here.
std::size_t packet_size(const libusb_device* device) {
    const auto& d = simulator().device(device->index);
    return (d.flags() & d2xx::FT_FLAGS_HISPEED) ? 512 : 64;
}

// usbfs memory for a transfer's buffer; false (and counted) when the limit refuses it.
bool take_usbfs(std::size_t bytes) {
    // With a limit of 100, 30 held and 60 used, 10 more bytes are granted and 11 are refused. A
    // refusal takes nothing, so it must not be paired with give_usbfs.
    State& s = state();
    if (s.usbfs_used + s.usbfs_held + bytes > s.usbfs_limit) {
        ++s.usbfs_refusals;
        return false;
    }
    s.usbfs_used += bytes;
    s.usbfs_most = std::max(s.usbfs_most, s.usbfs_used);
    return true;
}

// Must get the same number of bytes that take_usbfs granted; the counter is unsigned and would
// wrap below zero.
void give_usbfs(std::size_t bytes) {
    state().usbfs_used -= bytes;
}

// Bytes to the bridge: the simulated device's FT_Write. libusb's result. `kernel` holds the
// transfer's bytes as usbfs copied them into the kernel.
int bulk_out(libusb_device_handle* handle, const std::uint8_t* kernel, int length, int* moved,
             unsigned timeout) {
    PerDevice& device = per_device(handle->device->index);
    // Counted before the write, so a failed transfer is included and bytes_out grows by the length
    // asked for, not by what the bridge took.
    ++device.counters.bulk_out;
    device.counters.bytes_out += static_cast<std::size_t>(length);
    device.counters.out_timeouts.insert(timeout);
    d2xx::DWORD written = 0;
    const FT_STATUS status =
        simulator().Write(handle->sim_handle, kernel, static_cast<d2xx::DWORD>(length), &written);
    if (status != d2xx::FT_OK) return error_of(status);
    *moved = static_cast<int>(written);
    // A short write is what a timeout looks like on the bus: the result is an error, yet `moved`
    // tells how many bytes the bridge took.
    return written < static_cast<d2xx::DWORD>(length) ? LIBUSB_ERROR_TIMEOUT : LIBUSB_SUCCESS;
}

// Packets from the bridge, each led by its status pair; a lone pair when there is no data.
int packets_of(const libusb_device_handle* handle, std::vector<std::uint8_t>& payload,
               unsigned char* data, int length, int* moved) {
    // The caller sizes `payload` so that the data and its status pairs fit into `length`. The
    // simulator is asked for no more than that, so nothing is taken from it that could not be
    // delivered.
    const std::size_t packet = packet_size(handle->device);
    d2xx::DWORD got = 0;
    const FT_STATUS status = simulator().Read(handle->sim_handle, payload.data(),
                                              static_cast<d2xx::DWORD>(payload.size()), &got);
    if (status != d2xx::FT_OK) return error_of(status);
    std::size_t at = 0;
    std::size_t out = 0;
    // The body runs once even without data, which gives the lone pair and 2 bytes moved. With
    // 512-byte packets, 600 bytes of data become 512 + 92 = 604 bytes: 510 and 90 of data, each
    // behind a pair.
    do {
        const std::size_t n = std::min<std::size_t>(packet - 2, got - at);
        std::memcpy(data + out, kStatusBytes, 2);
        std::memcpy(data + out + 2, payload.data() + at, n);
        out += n + 2;
        at += n;
    } while (at < got && out < static_cast<std::size_t>(length));
    *moved = static_cast<int>(out);
    return LIBUSB_SUCCESS;
}

// Bytes from the bridge. With nothing to send the bridge answers when its latency timer has run;
// the wait happens without the state's mutex.
int bulk_in(Lock& lock, libusb_device_handle* handle, unsigned char* data, int length, int* moved,
            unsigned timeout) {
    // This reference must not be used after the wait below, because reset() may have cleared the
    // map meanwhile. From there on the handle alone is used.
    PerDevice& device = per_device(handle->device->index);
    ++device.counters.bulk_in;
    device.counters.in_timeouts.insert(timeout);
    device.counters.in_timeout_order.push_back(timeout);
    // A planned timeout comes back at once, without waiting and without reading from the
    // simulator, so waiting data stays for the next read.
    if (device.faults.in_timeouts > 0) {
        --device.faults.in_timeouts;
        return LIBUSB_ERROR_TIMEOUT;
    }
    const std::size_t packet = packet_size(handle->device);
    // The bridge may fill a whole packet, so a buffer smaller than one is refused as an overflow.
    // A length of 1024 with 512-byte packets gives 2 packets and room for 1020 bytes of data.
    const std::size_t packets = static_cast<std::size_t>(length) / packet;
    if (packets == 0) return LIBUSB_ERROR_OVERFLOW;
    std::vector<std::uint8_t> payload(packets * (packet - 2));
    const int result = packets_of(handle, payload, data, length, moved);
    // More than 2 bytes means there is data behind the status pair, so the answer goes out without
    // the latency wait.
    if (result != LIBUSB_SUCCESS || *moved > 2) return result;
    // Nothing yet: the latency timer runs (or the transfer's timeout, when that is shorter).
    const unsigned latency = device.latency_ms;
    // A timeout of 0 means no limit in libusb. With the default latency of 16 ms, a timeout of 5
    // ms expires first and one of 20 ms does not.
    const bool expires = timeout != 0 && timeout < latency;
    const auto until = Clock::now() + std::chrono::milliseconds(expires ? timeout : latency);
    // The predicate is false on purpose: notifications meant for others do not shorten the wait.
    // The mutex is free meanwhile, so other threads can write the bytes this read will find.
    state().changed.wait_until(lock, until, [] { return false; });
    if (!current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    *moved = 0;
    const int again = packets_of(handle, payload, data, length, moved);
    if (again != LIBUSB_SUCCESS) return again;
    // The timeout ran out before the latency timer did, so the bridge has not sent its bare pair
    // yet: nothing was moved. Data that arrived during the wait is still delivered.
    if (expires && *moved <= 2) {
        *moved = 0;
        return LIBUSB_ERROR_TIMEOUT;
    }
    return LIBUSB_SUCCESS;
}

// One bulk transfer on a claimed interface; libusb's result, bytes moved in `moved`. An OUT
// transfer's bytes are in `kernel` (copied at submission), or else copied from `data` now.
int bulk(Lock& lock, libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
         int length, int* moved, unsigned timeout, const std::vector<std::uint8_t>* kernel) {
    *moved = 0;
    // Comes before the claim check, so a transfer on an unclaimed interface uses up the unplug
    // countdown as well.
    if (!on_the_bus(handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (!handle->claimed || length < 0) return LIBUSB_ERROR_IO;
    if ((endpoint & LIBUSB_ENDPOINT_IN) != 0)
        return bulk_in(lock, handle, data, length, moved, timeout);
    if (kernel == nullptr) {
        // The copy for a synchronous transfer, which has no queue entry to keep the bytes. It
        // stays in the handle until the next such transfer replaces it.
        handle->kernel_copy.assign(data, data + length);
        kernel = &handle->kernel_copy;
    }
    return bulk_out(handle, kernel->data(), length, moved, timeout);
}

// An asynchronous transfer reports a status where a synchronous one returns an error. Errors
// without a status of their own, such as LIBUSB_ERROR_IO, become LIBUSB_TRANSFER_ERROR.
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

// Whether another thread has the events lock (or keeps it for good).
bool others_handle_events() {
    // `handling` does not record its thread, so inside a callback this is true for the completing
    // thread too. A synchronous transfer made from a callback therefore leaves the queue alone.
    const State& s = state();
    return s.handling || (s.reserved && s.event_thread != std::this_thread::get_id());
}

// The oldest queued transfer that can complete now (a cancelled one, or one whose bytes the wire
// has taken), or the queue's end. A bridge's transfers become ready in their order.
std::deque<Submitted>::iterator ready(Clock::time_point now) {
    // A transfer without a wire time has the clock's epoch as its due time and so counts as ready
    // from the start. That covers IN transfers and a wire rate of 0.
    State& s = state();
    return std::find_if(s.queue.begin(), s.queue.end(), [now](const Submitted& submitted) {
        return submitted.cancelled || submitted.due <= now;
    });
}

// When the next queued transfer becomes ready (the queue not empty).
Clock::time_point next_due() {
    const State& s = state();
    // A cancelled entry counts as due at the epoch, so a wait that ends at the returned time ends
    // at once.
    Clock::time_point next = Clock::time_point::max();
    for (const Submitted& submitted : s.queue) {
        next = std::min(next, submitted.cancelled ? Clock::time_point{} : submitted.due);
    }
    return next;
}

// Completes a ready asynchronous transfer in this thread and runs its callback without the
// state's mutex, as libusb runs callbacks with only its events lock held. Expects the mutex held,
// no other thread handling events and `at` a ready transfer of the queue.
void complete_one(Lock& lock, std::deque<Submitted>::iterator at) {
    State& s = state();
    // Set before the mutex can be released, be it in an IN transfer's latency wait or for the
    // callback.
    s.handling = true;
    // Taken out of the queue first: other threads may change the queue while the mutex is
    // released, which would invalidate `at`. From here on libusb_cancel_transfer no longer finds
    // the transfer.
    const Submitted submitted = std::move(*at);
    s.queue.erase(at);
    libusb_transfer* transfer = submitted.transfer;
    libusb_device_handle* handle = transfer->dev_handle;
    int moved = 0;
    if (submitted.cancelled) {
        // The bus may have taken part of it before the cancellation took hold.
        transfer->status = LIBUSB_TRANSFER_CANCELLED;
        if (current(handle) && handle->claimed) {
            // A budget shared by the cancelled transfers of the bridge. With 100 bytes and two
            // cancelled writes of 64, the first still delivers 64 bytes and the second the
            // remaining 36.
            std::size_t& lag = per_device(handle->device->index).faults.cancel_lag_bytes;
            const auto part = static_cast<int>(
                std::min<std::size_t>(lag, static_cast<std::size_t>(transfer->length)));
            if (part > 0) {
                bulk_out(handle, submitted.kernel.data(), part, &moved, transfer->timeout);
                lag -= static_cast<std::size_t>(moved);
            }
        }
    } else {
        // An OUT transfer sends the bytes copied at submission, whatever the caller's buffer holds
        // by now. An IN transfer writes into that buffer.
        const bool out = (transfer->endpoint & LIBUSB_ENDPOINT_IN) == 0;
        const int result =
            bulk(lock, handle, transfer->endpoint, transfer->buffer, transfer->length, &moved,
                 transfer->timeout, out ? &submitted.kernel : nullptr);
        transfer->status = transfer_status_of(result);
    }
    transfer->actual_length = moved;
    // Accounted for before the callback, so that a callback which submits the transfer again finds
    // its usbfs bytes free and is not counted twice in most_in_flight.
    --s.in_flight;
    give_usbfs(static_cast<std::size_t>(transfer->length));
    if (submitted.thread != std::this_thread::get_id()) ++s.foreign_completions;
    // Callbacks commonly submit the next transfer, which locks this mutex; calling them with it
    // held would deadlock.
    lock.unlock();
    if (transfer->callback != nullptr) transfer->callback(transfer);
    // The transfer may be freed by now.
    lock.lock();
    // Changed after the callback has returned, so a thread woken by the new count finds the flag
    // the callback set. Waking it earlier would send it back to sleep for nothing.
    s.handling = false;
    ++s.completions;
    s.changed.notify_all();
}

// A synchronous transfer runs libusb's event loop too: what other threads queued before it is
// completed here, in this thread.
void handle_queued_events(Lock& lock) {
    State& s = state();
    // The number of rounds is fixed on entry: callbacks may submit new transfers, and following
    // the growing queue could go on without end.
    for (std::size_t n = s.queue.size(); n > 0 && !others_handle_events(); --n) {
        const auto at = ready(Clock::now());
        // What the wire has not taken yet stays queued; a synchronous transfer does not wait for
        // it.
        if (at == s.queue.end()) break;
        complete_one(lock, at);
    }
}

// Needs the state's mutex, which guards the count. A device starts with one reference, and the
// object is deleted with the last.
void unref(libusb_device* device) {
    if (device != nullptr && --device->references == 0) delete device;
}

#ifdef QVX_STANDIN_PRELOAD
// In front of a real program the bus holds the devices QVX_USB_STANDIN lists (QUORVEX_SIM's
// syntax); QVX_USB_STANDIN_TRACE names a file for the simulator's call trace.
void configure_once() {
    // Called by libusb_init with the mutex held, which is enough to guard `configured`. Later
    // calls keep the devices of the first, even if the environment has changed.
    State& s = state();
    if (s.configured) return;
    s.configured = true;
    const char* devices = std::getenv("QVX_USB_STANDIN");
    simulator().configure(devices ? devices : "");
    const char* trace = std::getenv("QVX_USB_STANDIN_TRACE");
    simulator().set_trace_path(trace ? trace : "");
}
#else
// Outside the preload build the environment is not consulted and the simulator keeps the devices
// it already has.
void configure_once() {}
#endif

}  // namespace

void reset() {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    // This alone makes existing devices and handles stale: current() compares their generation
    // with the new one. They remain allocated until their owners release them.
    ++s.generation;
    // References handed out by faults(), requests() and counters() end here and must be fetched
    // again.
    s.devices.clear();
    s.handles.clear();
    // Transfers still queued are dropped without a callback, so a test must not wait for them
    // after a reset.
    s.queue.clear();
    s.in_flight = 0;
    s.most_in_flight = 0;
    s.foreign_completions = 0;
    s.others_wakeups = 0;
    s.usbfs_limit = kDefaultUsbfsBytes;
    s.usbfs_held = 0;
    s.usbfs_used = 0;
    s.usbfs_most = 0;
    s.usbfs_refusals = 0;
    s.gate_closed = false;
    s.reserved = false;
    s.wire_bytes_per_second = 0;
    // Wakes the threads at the string gate and those waiting for events, which then see the new
    // state. The count of contexts is not touched and can still show one left open.
    s.changed.notify_all();
}

// Applies to transfers submitted from now on, since the due time is fixed at submission. A
// negative rate becomes 0, which takes transfers at once.
void set_wire_rate(double bytes_per_second) {
    std::scoped_lock lock(state().mutex);
    state().wire_bytes_per_second = std::max(bytes_per_second, 0.0);
}

// The reference stays valid until reset(), so a test may fetch it once and set several faults
// through it. Asking for a device that has no entry creates one.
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

// Starts a new measurement without disturbing the bridge: faults, latency timer, ports and queued
// transfers stay. The counters are overwritten in place, so references to them stay valid.
void clear_counters() {
    std::scoped_lock lock(state().mutex);
    for (auto& [index, device] : state().devices) {
        device.counters = Counters{};
        device.requests.clear();
    }
    state().most_in_flight = 0;
    state().usbfs_most = 0;
    state().usbfs_refusals = 0;
    state().foreign_completions = 0;
    state().others_wakeups = 0;
}

// The peak since the last reset() or clear_counters(). It rises at submission, so after a clear it
// shows 0 until the next transfer is queued, even with older ones still in flight.
std::size_t most_in_flight() {
    std::scoped_lock lock(state().mutex);
    return state().most_in_flight;
}

// Memory already granted stays granted. A limit below the present use refuses further transfers
// until enough of them have completed.
void set_usbfs_limit(std::size_t bytes) {
    std::scoped_lock lock(state().mutex);
    state().usbfs_limit = bytes;
}

// Replaces the amount held before rather than adding to it; 0 releases it.
void hold_usbfs(std::size_t bytes) {
    std::scoped_lock lock(state().mutex);
    state().usbfs_held = bytes;
}

std::size_t most_usbfs_bytes() {
    std::scoped_lock lock(state().mutex);
    return state().usbfs_most;
}

std::size_t usbfs_refusals() {
    std::scoped_lock lock(state().mutex);
    return state().usbfs_refusals;
}

// Open handles stay allocated, but calls that check them answer LIBUSB_ERROR_NO_DEVICE from now
// on. Queued transfers are not dropped: they complete with the status for a missing device, or as
// cancelled.
void unplug(std::size_t device) {
    std::scoped_lock lock(state().mutex);
    unplug_now(device);
}

void replug(std::size_t device) {
    std::scoped_lock lock(state().mutex);
    PerDevice& d = per_device(device);
    // A bridge that is plugged in keeps its number; raising it here would make its open handles
    // stale.
    if (!d.unplugged) return;
    d.unplugged = false;
    // Handles from before the unplugging do not come back to life: the caller has to list, open
    // and claim the bridge again.
    ++d.plug;
    d.latency_ms = kDefaultLatencyMs;
}

// The path of ports that libusb_get_port_numbers reports. An empty vector brings back the default,
// a single root port.
void set_ports(std::size_t device, const std::vector<std::uint8_t>& ports) {
    std::scoped_lock lock(state().mutex);
    per_device(device).ports = ports;
}

// Contexts created and not yet exited; a test can compare the number before and after to find one
// that was not given back.
int live_contexts() {
    std::scoped_lock lock(state().mutex);
    return state().contexts;
}

std::size_t foreign_completions() {
    std::scoped_lock lock(state().mutex);
    return state().foreign_completions;
}

std::size_t wakeups_for_others() {
    std::scoped_lock lock(state().mutex);
    return state().others_wakeups;
}

// Must be called in the thread that is to handle the events, as the caller's own id is recorded.
// While it is on, other threads wait for that thread's completions instead of doing the work.
void reserve_event_handling(bool on) {
    std::scoped_lock lock(state().mutex);
    state().reserved = on;
    state().event_thread = std::this_thread::get_id();
    state().changed.notify_all();
}

// For tests that need several threads inside a string read at once: close the gate, start the
// readers, await them with wait_for_string_readers, then open it.
void close_string_gate() {
    std::scoped_lock lock(state().mutex);
    state().gate_closed = true;
}

void open_string_gate() {
    std::scoped_lock lock(state().mutex);
    state().gate_closed = false;
    state().changed.notify_all();
}

bool wait_for_string_readers(std::size_t n, unsigned timeout_ms) {
    State& s = state();
    Lock lock(s.mutex);
    // Returns false when fewer than n readers have arrived in time. Readers that have left the
    // gate again no longer count.
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return s.gate_waiting >= n; });
}

}  // namespace usb_standin

// ---------------------------------------------------------------------------------------------
// The libusb functions

using usb_standin::Lock;
using usb_standin::state;

#pragma GCC visibility push(default)
extern "C" {

int libusb_init(libusb_context** context) {
    std::scoped_lock lock(state().mutex);
    usb_standin::configure_once();
    // A null pointer asks for libusb's default context, which has no object here and is not
    // counted. libusb_exit ignores null in turn, so the count stays balanced.
    if (context != nullptr) {
        *context = new libusb_context{state().generation};
        ++state().contexts;
    }
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context* context) {
    if (context == nullptr) return;
    std::scoped_lock lock(state().mutex);
    --state().contexts;
    delete context;
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::scoped_lock lock(state().mutex);
    sim::Simulator& sim = usb_standin::simulator();
    const std::size_t count = sim.device_count();
    for (std::size_t i = 0; i < count; ++i) {
        // One bridge with this fault makes the whole listing fail, an unplugged one included.
        // Nothing has been allocated at this point.
        if (const int error = usb_standin::per_device(i).faults.list_error) return error;
    }
    // Called for its status, so that a failure of the simulator becomes a failed listing. The
    // devices below come from device_count().
    d2xx::DWORD listed = 0;
    const FT_STATUS status = sim.CreateDeviceInfoList(&listed);
    if (status != d2xx::FT_OK) return usb_standin::error_of(status);
    // Room for the hub, the bridges and a closing null, which calloc provides. With 3 bridges, one
    // of them unplugged, there are 5 entries: the hub, two bridges and two nulls, and the result
    // is 3.
    auto** devices = static_cast<libusb_device**>(std::calloc(count + 2, sizeof(libusb_device*)));
    if (devices == nullptr) return LIBUSB_ERROR_NO_MEM;
    std::size_t n = 0;
    devices[n++] = new libusb_device{1, state().generation, 0, true, 0};
    for (std::size_t i = 0; i < count; ++i) {
        const usb_standin::PerDevice& d = usb_standin::per_device(i);
        if (d.unplugged) continue;
        // The object starts with one reference, which belongs to the list. It carries the present
        // plug number, so it goes stale with the next replug.
        devices[n++] = new libusb_device{1, state().generation, i, false, d.plug};
    }
    *list = devices;
    return static_cast<ssize_t>(n);
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (list == nullptr) return;
    std::scoped_lock lock(state().mutex);
    // Without the flag the caller keeps the references and must give them up one by one. The loop
    // relies on the null that ends the list.
    if (unref_devices) {
        for (libusb_device** device = list; *device != nullptr; ++device)
            usb_standin::unref(*device);
    }
    std::free(list);
}

libusb_device* libusb_ref_device(libusb_device* device) {
    std::scoped_lock lock(state().mutex);
    // Keeps the object alive after its list has been freed. It does not keep it current: an
    // unplugged bridge's object can still be referenced.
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
    // Answered first, because the hub has no entry of its own and its index would lead to the
    // first bridge's faults.
    if (device->hub) {
        descriptor->bDeviceClass = LIBUSB_CLASS_HUB;
        descriptor->idVendor = 0x1d6b;
        descriptor->idProduct = 0x0002;
        return LIBUSB_SUCCESS;
    }
    std::scoped_lock lock(state().mutex);
    const usb_standin::Faults& faults = usb_standin::per_device(device->index).faults;
    descriptor->idVendor = 0x0403;
    descriptor->idProduct = 0x6014;
    descriptor->bcdDevice = 0x0900;
    descriptor->iManufacturer = 1;
    // Index 0 says in USB that there is no such string. libusb_get_string_descriptor_ascii refuses
    // indexes 2 and 3 under the same faults, so both answers agree.
    descriptor->iProduct = faults.no_product ? 0 : 2;
    descriptor->iSerialNumber = faults.no_serial ? 0 : 3;
    return LIBUSB_SUCCESS;
}

int libusb_get_config_descriptor(libusb_device* device, uint8_t index,
                                 libusb_config_descriptor** config) {
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    std::scoped_lock lock(state().mutex);
    // A stale device or the hub has no valid simulator index to ask, so it gets the high-speed
    // size.
    const auto packet = static_cast<uint16_t>(
        usb_standin::current(device) ? usb_standin::packet_size(device) : 512);
    auto* endpoints = new libusb_endpoint_descriptor[2]{};
    // The top bit of an endpoint address gives the direction: 0x81 is read from, 0x02 is written
    // to. The packet size set below is the one bulk_in divides its buffer by.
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
    // The descriptors form a chain of four separate allocations that the caller owns.
    // libusb_free_config_descriptor releases them from the inside out and expects exactly this
    // shape.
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

int libusb_get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** config) {
    return libusb_get_config_descriptor(device, 0, config);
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

// Linux gives a bridge plugged in again the next free address.
uint8_t libusb_get_device_address(libusb_device* device) {
    // The hub has address 1 and the first bridge 2; after one replug that bridge has 18. Steps of
    // 16 keep a replugged bridge clear of the others as long as there are at most 16.
    return device->hub ? 1 : static_cast<uint8_t>(device->index + 2 + 16 * device->plug);
}

int libusb_get_port_numbers(libusb_device* device, uint8_t* ports, int length) {
    // The hub sits on no port, which a length of 0 expresses. An array too short for the path is
    // refused rather than filled in part.
    if (device->hub) return 0;
    std::scoped_lock lock(state().mutex);
    std::vector<std::uint8_t> path = usb_standin::per_device(device->index).ports;
    if (path.empty()) path = {static_cast<uint8_t>(device->index + 1)};
    if (length < static_cast<int>(path.size())) return LIBUSB_ERROR_OVERFLOW;
    std::copy(path.begin(), path.end(), ports);
    return static_cast<int>(path.size());
}

int libusb_get_device_speed(libusb_device* device) {
    std::scoped_lock lock(state().mutex);
    // A stale device or the hub reports high speed, which matches the packet size in its
    // configuration descriptor.
    if (!usb_standin::current(device)) return LIBUSB_SPEED_HIGH;
    if (usb_standin::per_device(device->index).faults.speed_unknown) return LIBUSB_SPEED_UNKNOWN;
    return usb_standin::packet_size(device) == 512 ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(device)) return LIBUSB_ERROR_NO_DEVICE;
    // Linux refuses the node /dev/bus/usb/BBB/DDD itself: EACCES from open(2).
    if (const int error = usb_standin::per_device(device->index).faults.open_error) {
        // Sets errno next to libusb's result, as the failed system call would have left it.
        errno = error == LIBUSB_ERROR_ACCESS ? EACCES : EIO;
        return error;
    }
    // The handle's own reference: the caller may free the device list while the handle is open.
    // libusb_close gives it back.
    ++device->references;
    *handle = new libusb_device_handle{device, false, nullptr, {}};
    // unplug_now finds the claims of a bridge through this set. The simulated device is not open
    // yet; that happens with the claim.
    state().handles.insert(*handle);
    return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) return;
    std::scoped_lock lock(state().mutex);
    // Closing gives up a claimed interface.
    if (handle->claimed && usb_standin::current(handle))
        usb_standin::simulator().Close(handle->sim_handle);
    // After a reset() the handle is no longer in the set, and erasing it does nothing. The device
    // may be deleted by the next step, so the handle is not used for it again.
    state().handles.erase(handle);
    usb_standin::unref(handle->device);
    delete handle;
}

libusb_device* libusb_get_device(libusb_device_handle* handle) {
    return handle->device;
}

int libusb_get_configuration(libusb_device_handle* handle, int* configuration) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    *configuration = 1;
    return LIBUSB_SUCCESS;
}

int libusb_set_configuration(libusb_device_handle* handle, int) {
    std::scoped_lock lock(state().mutex);
    return usb_standin::current(handle) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_kernel_driver_active(libusb_device_handle* handle, int) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    // The driver counts as attached as long as the fault is set, whichever handle asks.
    return usb_standin::per_device(handle->device->index).faults.kernel_driver ? 1 : 0;
}

int libusb_detach_kernel_driver(libusb_device_handle* handle, int) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    usb_standin::Faults& faults = usb_standin::per_device(handle->device->index).faults;
    // The cases are checked in this order: nothing to detach, a planned refusal, and then success,
    // which clears the fault so that a following claim can go through.
    if (!faults.kernel_driver) return LIBUSB_ERROR_NOT_FOUND;
    if (faults.detach_error != 0) {
        errno = faults.detach_error == LIBUSB_ERROR_ACCESS ? EPERM : EBUSY;
        return faults.detach_error;
    }
    faults.kernel_driver = false;
    return LIBUSB_SUCCESS;
}

// Accepted without effect: while the kernel driver fault is set, a claim still fails as busy until
// the driver is detached explicitly.
int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_SUCCESS;
}

int libusb_claim_interface(libusb_device_handle* handle, int interface) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (interface != 0) return LIBUSB_ERROR_NOT_FOUND;
    // Claiming again on the same handle succeeds, as in libusb. Opening the simulated device a
    // second time would fail instead.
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
    // Must come before current(), which answers false for null as well; the branch below writes to
    // the handle.
    if (handle == nullptr) return LIBUSB_ERROR_NOT_FOUND;
    if (!usb_standin::current(handle)) {
        // After an unplugging or a reset the simulated handle is no longer this one's to close, so
        // just the mark is cleared.
        handle->claimed = false;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (!handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
    // Cleared before the result of the close is known: the claim is over even if the simulator
    // reports an error.
    handle->claimed = false;
    return usb_standin::error_of(usb_standin::simulator().Close(handle->sim_handle));
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                       unsigned char* data, int length) {
    auto& s = state();
    Lock lock(s.mutex);
    if (s.gate_closed) {
        ++s.gate_waiting;
        // Tells wait_for_string_readers that one more reader has arrived. The wait below frees the
        // mutex, so that the test can open the gate; after kGateWait the reader goes on by itself.
        s.changed.notify_all();
        s.changed.wait_for(lock, usb_standin::kGateWait, [&] { return !s.gate_closed; });
        --s.gate_waiting;
    }
    // Checked after the gate, since the bridge may have been unplugged while this thread waited.
    if (!usb_standin::current(handle)) return LIBUSB_ERROR_NO_DEVICE;
    // String 0 is the list of languages; libusb refuses to read it as text.
    if (index == 0 || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    const usb_standin::Faults& faults = usb_standin::per_device(handle->device->index).faults;
    if (faults.string_error != 0) return faults.string_error;
    std::string text;
    if (index == 1) {
        text = "FTDI";
    } else if ((index == 2 && !faults.no_product) || (index == 3 && !faults.no_serial)) {
        char serial[16] = {};
        char description[64] = {};
        const FT_STATUS status = usb_standin::simulator().GetDeviceInfoDetail(
            static_cast<d2xx::DWORD>(handle->device->index), nullptr, nullptr, nullptr, nullptr,
            serial, description, nullptr);
        if (status != d2xx::FT_OK) return LIBUSB_ERROR_IO;
        text = index == 2 ? description : serial;
    } else {
        return LIBUSB_ERROR_PIPE;  // no such string: the bridge stalls the request
    }
    // One byte is kept for the closing NUL, which the result does not count. With a length of 3,
    // "FTDI" becomes "FT" and the result is 2.
    const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(data, text.data(), n);
    data[n] = '\0';
    return static_cast<int>(n);
}

int libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type, uint8_t request,
                            uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                            unsigned int timeout) {
    std::scoped_lock lock(state().mutex);
    if (!usb_standin::on_the_bus(handle)) return LIBUSB_ERROR_NO_DEVICE;
    usb_standin::PerDevice& device = usb_standin::per_device(handle->device->index);
    // Counted and logged before the planned failures, so a test sees failed attempts and retries
    // as well. A request to a missing bridge is not logged.
    ++device.counters.control;
    device.requests.push_back({request, value, index, timeout});
    // The number of requests that fail in a row before the bridge answers normally again.
    if (device.faults.control_failures > 0) {
        --device.faults.control_failures;
        return device.faults.control_error;
    }
    // The top bit of the request type marks a read. The answer is all zeros and as long as asked
    // for.
    if ((request_type & LIBUSB_ENDPOINT_IN) != 0) {  // modem status, latency timer, pins
        if (data != nullptr) std::memset(data, 0, length);
        return length;
    }
    if (request == usb_standin::kSetBitMode) {
        // Without a claim there is no open simulated device to set the mode on.
        if (!handle->claimed) return LIBUSB_ERROR_IO;
        // One 16-bit value carries both arguments: the low byte is passed first, then the high
        // byte. 0x40FF passes 0xFF and 0x40.
        return usb_standin::error_of(usb_standin::simulator().SetBitMode(
            handle->sim_handle, static_cast<d2xx::UCHAR>(value & 0xFF),
            static_cast<d2xx::UCHAR>(value >> 8)));
    }
    if (request == usb_standin::kSetLatencyTimer) {
        // Only the low byte is used, and 0 becomes 1 ms, so an IN transfer without data still
        // waits a moment instead of answering in a tight loop.
        device.latency_ms = std::max(1u, static_cast<unsigned>(value & 0xFF));
    }
    return 0;  // reset, purge, latency timer, flow control, baud rate: accepted
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeout) {
    auto& s = state();
    Lock lock(s.mutex);
    usb_standin::handle_queued_events(lock);
    int moved = 0;
    // Stands when the usbfs limit refuses the transfer, the one branch below that does not set a
    // result.
    int result = LIBUSB_ERROR_NO_MEM;
    const auto bytes = static_cast<std::size_t>(std::max(length, 0));
    // Checked after the queued events, whose callbacks ran without the mutex. A stale handle takes
    // no usbfs memory.
    if (!usb_standin::current(handle)) {
        result = LIBUSB_ERROR_NO_DEVICE;
    } else if (usb_standin::take_usbfs(bytes)) {
        result = usb_standin::bulk(lock, handle, endpoint, data, length, &moved, timeout, nullptr);
        usb_standin::give_usbfs(bytes);
    }
    // Filled in on failure too: a timed-out write may have moved part of its bytes, and the caller
    // needs the number to continue behind them.
    if (transferred != nullptr) *transferred = moved;
    return result;
}

libusb_transfer* libusb_alloc_transfer(int iso_packets) {
    // The isochronous packet descriptors follow the structure in one block, as libusb lays them
    // out. calloc clears the flags and the callback, which the code here tests before use.
    const std::size_t size =
        sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * std::size_t(iso_packets);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void libusb_free_transfer(libusb_transfer* transfer) {
    // With this flag the buffer belongs to the transfer and must have come from malloc, because it
    // is released with free.
    if (transfer != nullptr && (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER))
        std::free(transfer->buffer);
    std::free(transfer);
}

int libusb_submit_transfer(libusb_transfer* transfer) {
    std::vector<std::uint8_t> kernel;
    if ((transfer->endpoint & LIBUSB_ENDPOINT_IN) == 0 && transfer->length > 0)
        kernel.assign(transfer->buffer, transfer->buffer + transfer->length);
    auto& s = state();
    std::scoped_lock lock(s.mutex);
    if (!usb_standin::current(transfer->dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_NOT_SUPPORTED;
    usb_standin::Faults& faults =
        usb_standin::per_device(transfer->dev_handle->device->index).faults;
    if (faults.submit_error != 0) {
        // With a skip of 2, two submissions pass and the third fails. The fault clears itself, so
        // the fourth passes again.
        if (faults.submit_skip == 0) {
            const int error = faults.submit_error;
            faults.submit_error = 0;
            return error;
        }
        --faults.submit_skip;
    }
    // Taken last among the checks that can refuse, so no refusal leaves memory to give back.
    // complete_one returns it.
    if (!usb_standin::take_usbfs(static_cast<std::size_t>(std::max(transfer->length, 0))))
        return LIBUSB_ERROR_NO_MEM;
    // The bridge takes an OUT transfer's bytes at the wire's rate, after those queued before.
    std::chrono::steady_clock::time_point due{};
    if (s.wire_bytes_per_second > 0 && (transfer->endpoint & LIBUSB_ENDPOINT_IN) == 0) {
        // At 1000 bytes a second, two writes of 500 bytes queued together on an idle wire are due
        // after 0.5 s and 1 s. Starting no earlier than now keeps idle time from being credited to
        // later transfers.
        auto& wire_free = usb_standin::per_device(transfer->dev_handle->device->index).wire_free;
        const std::chrono::duration<double> takes(std::max(transfer->length, 0) /
                                                  s.wire_bytes_per_second);
        wire_free = std::max(wire_free, std::chrono::steady_clock::now()) +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(takes);
        due = wire_free;
    }
    s.queue.push_back({transfer, std::this_thread::get_id(), std::move(kernel), false, due});
    ++s.in_flight;
    ++s.submissions;
    s.most_in_flight = std::max(s.most_in_flight, s.in_flight);
    // Wakes a thread that waits for events, which may complete this transfer or must shorten its
    // wait to the new due time.
    s.changed.notify_all();
    return LIBUSB_SUCCESS;
}

int libusb_cancel_transfer(libusb_transfer* transfer) {
    std::scoped_lock lock(state().mutex);
    for (usb_standin::Submitted& submitted : state().queue) {
        if (submitted.transfer != transfer) continue;
        // A transfer can be cancelled once. One that is already being completed has left the queue
        // and gives the same answer below.
        if (submitted.cancelled) return LIBUSB_ERROR_NOT_FOUND;
        submitted.cancelled = true;
        ++state().cancellations;
        state().changed.notify_all();
        return LIBUSB_SUCCESS;
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

// Completes one ready transfer, or waits up to the timeout for another thread's completion, for a
// submission or cancellation, or for a queued transfer to become ready. `completed` is read as
// libusb reads it: a flag the caller's callback sets.
int libusb_handle_events_timeout_completed(libusb_context*, struct timeval* wait, int* completed) {
    using Clock = std::chrono::steady_clock;
    auto& s = state();
    Lock lock(s.mutex);
    // A callback in another thread may set the flag without holding the mutex, so it is read
    // atomically. Acquire order makes what that callback wrote before a release store visible
    // here.
    const auto done = [completed] {
        return completed != nullptr &&
               std::atomic_ref<int>(*completed).load(std::memory_order_acquire) != 0;
    };
    if (done()) return LIBUSB_SUCCESS;
    auto at = usb_standin::ready(Clock::now());
    if (usb_standin::others_handle_events() || at == s.queue.end()) {
        // Without a time given, the wait lasts up to 60 seconds.
        const auto timeout =
            wait ? std::chrono::seconds(wait->tv_sec) + std::chrono::microseconds(wait->tv_usec)
                 : std::chrono::microseconds(std::chrono::seconds(60));
        // The wait is cut short at the next due time only if this thread may complete the transfer
        // itself; otherwise the handling thread's completion wakes it.
        auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
        if (!usb_standin::others_handle_events() && !s.queue.empty())
            until = std::min(until, usb_standin::next_due());
        // Noted before the mutex is released, so that nothing happening during the wait is missed.
        const std::uint64_t completions = s.completions;
        const std::uint64_t submissions = s.submissions;
        const std::uint64_t cancellations = s.cancellations;
        // A completion ends the wait for everyone. Submissions and cancellations matter just to a
        // thread that may handle events, since another could do nothing with them.
        s.changed.wait_until(lock, until, [&] {
            return done() || s.completions != completions ||
                   (!usb_standin::others_handle_events() &&
                    (s.submissions != submissions || s.cancellations != cancellations));
        });
        // Woken by a completion that was not the caller's own, which measures how often threads
        // disturb each other.
        if (s.completions != completions && !done()) ++s.others_wakeups;
        if (done() || usb_standin::others_handle_events()) return LIBUSB_SUCCESS;
        // Searched again because the queue may have changed during the wait, which makes the
        // earlier iterator worthless. Finding nothing is still a success: libusb's callers loop
        // until their flag is set.
        at = usb_standin::ready(Clock::now());
        if (at == s.queue.end()) return LIBUSB_SUCCESS;
    }
    usb_standin::complete_one(lock, at);
    return LIBUSB_SUCCESS;
}

int libusb_handle_events_timeout(libusb_context* context, struct timeval* wait) {
    return libusb_handle_events_timeout_completed(context, wait, nullptr);
}

}  // extern "C"
#pragma GCC visibility pop

#ifdef QVX_STANDIN_PRELOAD
// In front of a real program, the program's tests pull the plug through these (Python: ctypes on
// the preloaded library). A device the bus does not hold is left alone.
#pragma GCC visibility push(default)
extern "C" {

// The index is checked first because per_device would create an entry for any number.
void qvx_usb_standin_unplug(std::size_t device) {
    if (device < usb_standin::simulator().device_count()) usb_standin::unplug(device);
}

void qvx_usb_standin_replug(std::size_t device) {
    if (device < usb_standin::simulator().device_count()) usb_standin::replug(device);
}

}  // extern "C"
#pragma GCC visibility pop
#endif
