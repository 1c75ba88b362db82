// A stand-in for libusb-1.0 that emulates FT232H bridges in front of the card simulator, so that
// the libftdi1 backend runs through the real libftdi1 with no hardware.
//
// It defines the libusb functions libftdi1 and the backend call. Linked into a test program it
// takes their place (the program's own definitions come first in symbol lookup, as with
// LD_PRELOAD); built as a shared library it is loaded with LD_PRELOAD in front of a real program.
//
// The emulated bus holds a root hub and one FT232H (0403:6014, bcdDevice 0x0900) per device of
// sim::Simulator::instance(), on bus 1, port n+1. Its string descriptors are the device's
// description and serial number; vendor request SET_BITMODE, bulk OUT data and bulk IN reads go to
// the simulated device's D2XX calls (so its log, fault injection and card see them). A bulk IN
// transfer returns 512-byte packets, each led by the two modem-status bytes, a lone status pair
// when the card has nothing to send. D2XX failures injected into the simulator come back as the
// libusb errors a real bus would give (an I/O error, a device gone, busy, out of memory), a write
// the simulator shortens as a transfer that timed out after part of its bytes.
//
// Asynchronous transfers complete one per event-handling call, in submission order, in the thread
// that submitted them; a cancelled one that had not run yet completes as cancelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace usb_standin {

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
};

// Forgets faults, counters and requests; handles opened before become inert (their device is
// gone). Call before reconfiguring the simulator.
void reset();

Faults& faults(std::size_t device);
const std::vector<Request>& requests(std::size_t device);
Counters& counters(std::size_t device);
void clear_counters();
// Most asynchronous transfers that were submitted and not yet completed at one time.
std::size_t most_in_flight();

}  // namespace usb_standin
