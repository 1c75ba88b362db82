// A stand-in for libusb-1.0 that emulates FT232H bridges in front of the card simulator, so that
// the libftdi1 backend runs through the real libftdi1 with no hardware.
//
// It defines the libusb functions libftdi1 and the backend call. Linked into a test program it
// takes their place (the program's own definitions come first in symbol lookup, as with
// LD_PRELOAD); built as a shared library it is loaded with LD_PRELOAD in front of a real program.
//
// The emulated bus holds a root hub and one FT232H (0403:6014, bcdDevice 0x0900) per device of
// sim::Simulator::instance(), on bus 1, root port n+1 unless a test moves it. Its string
// descriptors are the device's description and serial number; vendor request SET_BITMODE, bulk
// OUT data and bulk IN reads go to the simulated device's D2XX calls (so its log, fault injection
// and card see them). A bulk IN transfer returns packets of the IN endpoint's size (512 bytes on a
// high-speed bridge, 64 on a full-speed one), each led by the two modem-status bytes; when the
// bridge has nothing to send it answers with a lone status pair once its latency timer (16 ms
// until a SET_LATENCY_TIMER request changes it) has run, and a transfer whose timeout is shorter
// than that times out empty. D2XX failures injected into the simulator come back as the libusb
// errors a real bus would give (an I/O error, a device gone, busy, out of memory), a write the
// simulator shortens as a transfer that timed out after part of its bytes.
//
// Where Linux is unkind, so is the stand-in:
//   - usbfs memory: every transfer's buffer counts against one limit shared by all handles of
//     all programs (usbfs_memory_mb, 16 MiB by default) while it is in flight; a submission above
//     it fails with LIBUSB_ERROR_NO_MEM. Tests may hold part of it for "other programs".
//   - events: asynchronous transfers complete in submission order, in whichever thread handles
//     events (libusb_handle_events_*, or a synchronous transfer, which runs the event loop too),
//     not necessarily the one that submitted them; one thread handles events at a time and the
//     others wait for its completions, as libusb's event waiters do.
//   - a cancelled transfer completes as cancelled, with the bytes the bus had already taken;
//   - an unplugged bridge fails every call with LIBUSB_ERROR_NO_DEVICE and completes its
//     transfers with LIBUSB_TRANSFER_NO_DEVICE; plugged in again it is a new device with a new
//     address, and the handles and device references of before stay dead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace usb_standin {

// Linux's default usbfs_memory_mb.
inline constexpr std::size_t kDefaultUsbfsBytes = 16u * 1024 * 1024;

// USB-level faults of one emulated bridge.
struct Faults {
    int list_error = 0;             // libusb_get_device_list fails with it (any device's entry)
    int open_error = 0;             // libusb_open fails with it (LIBUSB_ERROR_ACCESS: permission)
    bool kernel_driver = false;     // a kernel driver (ftdi_sio) is bound to the interface
    int detach_error = 0;           // detaching it fails with this error
    int claim_error = 0;            // claiming the interface fails with it
    unsigned control_failures = 0;  // the next n vendor requests fail with control_error
    int control_error = 0;
    unsigned in_timeouts = 0;  // the next n bulk IN transfers time out with nothing
    // String descriptors: a bridge without a product or serial-number string has index 0 for it
    // in its device descriptor; string_error makes every string read fail (a stalled request).
    bool no_product = false;
    bool no_serial = false;
    int string_error = 0;
    // libusb cannot tell the link speed (LIBUSB_SPEED_UNKNOWN), as on some kernels.
    bool speed_unknown = false;
    // After n more asynchronous submissions on this bridge, the next one fails with
    // submit_error (0: never).
    unsigned submit_skip = 0;
    int submit_error = 0;
    // Bytes the bus had already taken of this bridge's transfers when a cancellation took hold:
    // cancelled transfers move them (in order, as far as this budget goes) before they complete
    // as cancelled.
    std::size_t cancel_lag_bytes = 0;
    // After n more transfers (control or bulk) the bridge is unplugged (-1: never).
    long unplug_after = -1;
};

// A vendor request as the bridge saw it.
struct Request {
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    unsigned timeout_ms;
};

struct Counters {
    std::size_t bulk_out = 0;  // bulk OUT transfers that ran (not cancelled ones)
    std::size_t bulk_in = 0;
    std::size_t bytes_out = 0;
    std::size_t control = 0;
    std::set<unsigned> out_timeouts;  // timeouts the bulk OUT transfers carried
    std::set<unsigned> in_timeouts;
    std::vector<unsigned> in_timeout_order;  // the same for bulk IN, in the order they ran
};

// Forgets faults, counters, requests, unplugs and moved ports; handles opened before become inert
// (their device is gone). Call before reconfiguring the simulator.
void reset();

Faults& faults(std::size_t device);
const std::vector<Request>& requests(std::size_t device);
Counters& counters(std::size_t device);
void clear_counters();
// Most asynchronous transfers that were submitted and not yet completed at one time.
std::size_t most_in_flight();

// usbfs memory: the limit, bytes other programs hold, the most this program had in flight at
// one time and how many submissions were refused for it.
void set_usbfs_limit(std::size_t bytes);
void hold_usbfs(std::size_t bytes);
std::size_t most_usbfs_bytes();
std::size_t usbfs_refusals();

// Unplugs a bridge now, or plugs it in again (a new device address). In the preloaded library
// also as the C functions qvx_usb_standin_unplug and qvx_usb_standin_replug.
void unplug(std::size_t device);
void replug(std::size_t device);

// Moves a bridge to another socket: the hub ports from the root (at most 7).
void set_ports(std::size_t device, const std::vector<std::uint8_t>& ports);

// The bridges' wire, for measurements: each bridge takes the bytes of its asynchronous OUT
// transfers at this rate, one transfer after the other, and none completes before its bytes are
// taken (0, the default after reset(): at once). Synchronous transfers are not held back.
void set_wire_rate(double bytes_per_second);

// libusb contexts made and not yet ended.
int live_contexts();

// Asynchronous transfers completed by a thread other than the one that submitted them.
std::size_t foreign_completions();

// Threads waiting in libusb_handle_events_timeout_completed that another transfer's completion
// woke while their own had not completed (libusb wakes every waiting thread at each completion).
std::size_t wakeups_for_others();

// While on, only the calling thread handles events (a program's own event thread that keeps
// libusb's events lock): every other thread waits for its completions.
void reserve_event_handling(bool on);

// A gate in front of string descriptor reads: while closed, every string read waits (bounded)
// until it is opened; string_reads_waiting() tells how many wait.
void close_string_gate();
void open_string_gate();
// Waits (at most timeout_ms) until at least n string reads wait at the gate.
bool wait_for_string_readers(std::size_t n, unsigned timeout_ms);

}  // namespace usb_standin
