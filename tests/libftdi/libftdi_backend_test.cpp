// The libftdi1 backend on its own: the device list, the error table and the hints, timeouts on
// every transfer, the exact receive queue and the write path, through the real libftdi1 and the
// emulated USB bus.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "d2xx/libftdi_backend.h"
#include "d2xx/usb_status.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/usb_transport.h"
#include "sim/simulator.h"
#include "sim_cards.h"
#include "standin_bus.h"
#include "test_environment.h"
#include "tests/usb_standin/usb_standin.h"
#include "wire_transfers.h"

namespace {

using namespace d2xx;
using qvx::test::Bus;
using qvx::test::counting_bytes;
using qvx::test::Environment;
using qvx::test::joined_writes;
using qvx::test::SimCards;

// Three emulated bridges are listed while closed, then the last is opened to see how its entry
// changes. The list keeps the order of the device string, so index i, row i of the table and
// device i are the same bridge.
TEST(LibftdiBackend, ListsEveryBridgeWithItsStringsTypeIdLocationAndFlags) {
    Bus bus("Quorvex_E_SN00218_M2@FT1A2B3C,Other_Device,Quorvex_Z_ThrxB_SN0316_M16");
    // The middle bridge runs at full speed, so its expected flags are 0 while its neighbours carry
    // FT_FLAGS_HISPEED; a flag set without looking at the link would fail here.
    bus.device(1).set_high_speed(false);
    DWORD count = 0;
    ASSERT_EQ(CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 3u);  // the root hub on the same bus is no bridge

    struct Expected {
        const char* description;
        const char* serial;
        DWORD flags;
        // Bus number in bits 24 to 31 and root port in bits 16 to 23: 0x01020000 is bus 1, port 2.
        DWORD location;
    };
    const Expected expected[] = {
        {"Quorvex_E_SN00218_M2", "FT1A2B3C", FT_FLAGS_HISPEED, 0x01010000},
        {"Other_Device", "QVSIM002", 0, 0x01020000},
        {"Quorvex_Z_ThrxB_SN0316_M16", "QVSIM003", FT_FLAGS_HISPEED, 0x01030000},
    };
    for (DWORD i = 0; i < 3; ++i) {
        // The outputs start with values that differ from the expected ones, so a field the call
        // leaves untouched fails its check. The handle in particular starts non-null, because a
        // closed bridge must report nullptr.
        DWORD flags = 99, type = 0, id = 0, location = 0;
        char serial[16] = "x", description[64] = "x";
        FT_HANDLE handle = &flags;
        ASSERT_EQ(
            GetDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description, &handle),
            FT_OK);
        EXPECT_STREQ(description, expected[i].description);
        EXPECT_STREQ(serial, expected[i].serial);
        EXPECT_EQ(flags, expected[i].flags) << i;
        EXPECT_EQ(type, FT_DEVICE_232H);
        // The vendor id fills the upper 16 bits, 0x0403, and the product id the lower 16, 0x6014.
        EXPECT_EQ(id, 0x04036014u);
        EXPECT_EQ(location, expected[i].location);
        EXPECT_EQ(handle, nullptr);
    }
    // Index 3 equals the count, the first one past the end. With no output pointer given, the
    // status alone has to tell the caller.
    EXPECT_EQ(GetDeviceInfoDetail(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              FT_DEVICE_NOT_FOUND);

    // An open bridge is flagged and names its handle; a second open of it is refused as busy.
    FT_HANDLE handle = bus.open(2);
    DWORD flags = 0;
    FT_HANDLE reported = nullptr;
    ASSERT_EQ(
        GetDeviceInfoDetail(2, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, &reported),
        FT_OK);
    EXPECT_EQ(flags, FT_FLAGS_OPENED | FT_FLAGS_HISPEED);
    EXPECT_EQ(reported, handle);
    FT_HANDLE second = nullptr;
    EXPECT_EQ(Open(2, &second), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(Open(3, &second), FT_DEVICE_NOT_FOUND);
}

// Callers see D2XX status codes, so two tables translate libusb's results: one for the errors its
// functions return, one for the status of a finished transfer. The made-up code -1234 shows that
// an unknown error becomes FT_OTHER_ERROR and not success.
TEST(LibftdiBackend, EveryLibusbErrorHasOneStatus) {
    struct Case {
        int error;
        FT_STATUS status;
    };
    const Case cases[] = {
        {LIBUSB_SUCCESS, FT_OK},
        {LIBUSB_ERROR_IO, FT_IO_ERROR},
        {LIBUSB_ERROR_TIMEOUT, FT_IO_ERROR},
        {LIBUSB_ERROR_INVALID_PARAM, FT_INVALID_PARAMETER},
        {LIBUSB_ERROR_ACCESS, FT_DEVICE_NOT_OPENED},
        {LIBUSB_ERROR_NO_DEVICE, FT_DEVICE_NOT_FOUND},
        {LIBUSB_ERROR_NOT_FOUND, FT_DEVICE_NOT_FOUND},
        {LIBUSB_ERROR_BUSY, FT_DEVICE_NOT_OPENED},
        {LIBUSB_ERROR_OVERFLOW, FT_IO_ERROR},
        {LIBUSB_ERROR_PIPE, FT_IO_ERROR},
        {LIBUSB_ERROR_INTERRUPTED, FT_IO_ERROR},
        {LIBUSB_ERROR_NO_MEM, FT_INSUFFICIENT_RESOURCES},
        {LIBUSB_ERROR_NOT_SUPPORTED, FT_NOT_SUPPORTED},
        {LIBUSB_ERROR_OTHER, FT_OTHER_ERROR},
        {-1234, FT_OTHER_ERROR},
    };
    for (const Case& c : cases) EXPECT_EQ(usb::status_of_error(c.error), c.status) << c.error;

    // Here the error field holds a transfer status instead of a libusb error code. An expired
    // transfer maps to FT_OK because the byte count tells how far it got, whereas
    // LIBUSB_ERROR_TIMEOUT in the table above is an FT_IO_ERROR.
    const Case transfers[] = {
        {LIBUSB_TRANSFER_COMPLETED, FT_OK},
        {LIBUSB_TRANSFER_TIMED_OUT, FT_OK},
        {LIBUSB_TRANSFER_ERROR, FT_IO_ERROR},
        {LIBUSB_TRANSFER_STALL, FT_IO_ERROR},
        {LIBUSB_TRANSFER_OVERFLOW, FT_IO_ERROR},
        {LIBUSB_TRANSFER_CANCELLED, FT_IO_ERROR},
        {LIBUSB_TRANSFER_NO_DEVICE, FT_DEVICE_NOT_FOUND},
    };
    for (const Case& c : transfers) EXPECT_EQ(usb::status_of_transfer(c.error), c.status);
}

// Failures on the way to an open bridge: the status the driver passes on and the hint the memo
// shows. Status 3 (not opened) is the one the application's first-contact hints answer.
TEST(LibftdiBackend, OpenFailuresGiveTheDriversStatusAndAHint) {
    struct Case {
        const char* name;
        void (*arrange)(usb_standin::Faults&);
        std::int32_t status;
        const char* hint;  // part of the hint, "" for none
    };
    const Case cases[] = {
        {"permission", [](usb_standin::Faults& f) { f.claim_error = LIBUSB_ERROR_ACCESS; }, 3,
         "may not open the USB device /dev/bus/usb/001/002 (permission denied)"},
        {"kernel driver kept",
         [](usb_standin::Faults& f) {
             // The kernel driver is bound and cannot be detached. The detach error picks the hint:
             // LIBUSB_ERROR_BUSY names ftdi_sio, while LIBUSB_ERROR_ACCESS in the next case speaks
             // of permission.
             f.kernel_driver = true;
             f.detach_error = LIBUSB_ERROR_BUSY;
         },
         3, "ftdi_sio driver holds the USB device /dev/bus/usb/001/002"},
        {"kernel driver, detach refused",
         [](usb_standin::Faults& f) {
             f.kernel_driver = true;
             f.detach_error = LIBUSB_ERROR_ACCESS;
         },
         3, "(permission denied)"},
        {"kernel driver detached", [](usb_standin::Faults& f) { f.kernel_driver = true; }, 0, ""},
        {"another program", [](usb_standin::Faults& f) { f.claim_error = LIBUSB_ERROR_BUSY; }, 3,
         "another program holds the USB device /dev/bus/usb/001/002"},
        {"unplugged", [](usb_standin::Faults& f) { f.claim_error = LIBUSB_ERROR_NO_DEVICE; }, 2,
         ""},
        {"no memory", [](usb_standin::Faults& f) { f.claim_error = LIBUSB_ERROR_NO_MEM; }, 5, ""},
        {"reset refused",
         [](usb_standin::Faults& f) {
             // One control request fails during the open. LIBUSB_ERROR_PIPE becomes FT_IO_ERROR,
             // which is 4, and no hint goes with it.
             f.control_failures = 1;
             f.control_error = LIBUSB_ERROR_PIPE;
         },
         4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCards sim("Quorvex_E_SN00218_M2");
        ASSERT_EQ(Quorvex_GetNumCards(), 1);  // listed whatever stands in the way
        // The fault is set after the cards are counted, so the status and the hint checked below
        // belong to Quorvex_Open.
        c.arrange(usb_standin::faults(0));
        EXPECT_EQ(Quorvex_Open(1), c.status);
        // A failed open must give the bridge back; one left open would block the next attempt.
        EXPECT_EQ(sim.device(0).is_open(), c.status == 0);
        const std::string hint = d2xx::diagnostic();
        // An empty hint needs its own exact comparison, since find("") succeeds at position 0 of
        // whatever text is there.
        if (*c.hint == '\0') {
            EXPECT_EQ(hint, "");
        } else {
            EXPECT_NE(hint.find(c.hint), std::string::npos) << hint;
        }
        if (c.status == 0) {
            // The one case that succeeds is the one with a kernel driver bound, so the cleared
            // flag shows that the backend did detach it.
            EXPECT_FALSE(usb_standin::faults(0).kernel_driver);
            EXPECT_EQ(Quorvex_Close(1), 0);
        }
    }
}

TEST(LibftdiBackend, BridgeThisUserMayNotOpenIsListedWithoutStrings) {
    SimCards sim("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2");
    usb_standin::faults(0).open_error = LIBUSB_ERROR_ACCESS;
    // The readable card is found, the other one listed with empty strings and no card.
    EXPECT_EQ(Quorvex_GetNumCards(), 1);
    // Card numbers count recognised cards and not bridges. Bridge 0 has no description to match,
    // so card 1, kept in slot 0, refers to bridge 1.
    EXPECT_EQ(qvx::state().dev_index[0], 1u);
    char description[64] = "x";
    DWORD flags = 9;
    ASSERT_EQ(
        GetDeviceInfoDetail(0, &flags, nullptr, nullptr, nullptr, nullptr, description, nullptr),
        FT_OK);
    EXPECT_STREQ(description, "");
    // The speed flag survives although the strings are lost, because libusb knows a device's speed
    // without opening it.
    EXPECT_EQ(flags, FT_FLAGS_HISPEED);
    EXPECT_NE(d2xx::diagnostic().find("/dev/bus/usb/001/002"), std::string::npos);

    // A failed listing is the driver's failure, as the vendor library's would be.
    usb_standin::faults(1).list_error = LIBUSB_ERROR_NO_MEM;
    DWORD count = 7;
    // A fault on one bridge makes the whole listing fail. The status follows the error table:
    // LIBUSB_ERROR_NO_MEM gives FT_INSUFFICIENT_RESOURCES, LIBUSB_ERROR_IO gives FT_IO_ERROR.
    EXPECT_EQ(CreateDeviceInfoList(&count), FT_INSUFFICIENT_RESOURCES);
    usb_standin::faults(1).list_error = LIBUSB_ERROR_IO;
    EXPECT_EQ(CreateDeviceInfoList(&count), FT_IO_ERROR);
}

// FT_SetTimeouts sends nothing to a libftdi1 bridge: its values must ride on every transfer.
TEST(LibftdiBackend, EveryTransferCarriesTheTimeoutsSetOnOpen) {
    SimCards sim("Quorvex_E_SN00218_M2");
    ASSERT_EQ(Quorvex_GetNumCards(), 1);
    ASSERT_EQ(Quorvex_Open(1), 0);
    // Clearing after the open leaves just the transfers of Quorvex_Initialize and Quorvex_Read_Reg
    // to be judged.
    usb_standin::clear_counters();
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    const std::vector<std::uint8_t> answer = {0x5A};
    // The answer has to wait in the bridge before the register is read; the single byte 0x5A comes
    // back as the value 0x5A.
    sim.device(0).queue_to_host(answer);
    std::uint32_t value = 0;
    ASSERT_EQ(Quorvex_Read_Reg(1, &value), 0);
    EXPECT_EQ(value, 0x5Au);
    const usb_standin::Counters& counters = usb_standin::counters(0);
    EXPECT_GT(counters.bulk_out, 0u);
    // The counter is a set of distinct timeouts, so equality with a one-element set means that no
    // OUT transfer used another value. A 0, which libusb takes as no limit, would show up as a
    // second element.
    EXPECT_EQ(counters.out_timeouts, (std::set<unsigned>{qvx::kWriteTimeoutMs}));
    // Status requests wait a short while, reads the read timeout.
    ASSERT_GT(counters.bulk_in, 0u);
    for (unsigned timeout : counters.in_timeouts)
        EXPECT_TRUE(timeout == libftdi::kStatusPollMs || timeout == qvx::kReadTimeoutMs) << timeout;
    const auto& requests = usb_standin::requests(0);
    // Without this check the loop below would pass on an empty list. Control requests carry the
    // write timeout too.
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) EXPECT_EQ(request.timeout_ms, qvx::kWriteTimeoutMs);
}

TEST(LibftdiBackend, BitModesSendTheDriversMasksAndTheFifoSettings) {
    Bus bus("Quorvex_E_SN00218_M2");
    FT_HANDLE handle = bus.open(0);
    usb_standin::clear_counters();
    // The mode goes into the high byte of the request value and the mask into the low byte, so
    // mask 0xFC with mode 0x20 is sent as 0x20FC.
    ASSERT_EQ(SetBitMode(handle, 0xFC, FT_BITMODE_CBUS_BITBANG), FT_OK);
    ASSERT_EQ(SetBitMode(handle, 0xFF, FT_BITMODE_SYNC_FIFO), FT_OK);
    ASSERT_EQ(SetBitMode(handle, 0x00, 0x00), FT_OK);
    std::vector<std::pair<int, int>> seen;
    for (const auto& r : usb_standin::requests(0)) seen.emplace_back(r.request, r.value);
    const std::vector<std::pair<int, int>> expected = {
        {0x0B, 0x20FC},  // CBUS bit-bang, pins 2 and 3 outputs and high
        {0x0B, 0x40FF},  // synchronous FIFO
        {0x09, libftdi::kFifoLatencyMs},
        {0x02, 0x0000},  // flow control RTS/CTS (in the index)
        {0x0B, 0x0000},  // reset
    };
    // Three calls make five requests, compared in order: the FIFO mode is followed by its latency
    // and flow control settings, while bit-bang and reset send one request apiece.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(usb_standin::requests(0)[3].index, 0x0101);
    EXPECT_EQ(bus.device(0).bit_mode(), 0x00);

    // One request fails as if the bridge were gone. The mode must stay as it was, and the same
    // call on the same handle must work afterwards, so the failure leaves nothing behind in the
    // backend.
    usb_standin::faults(0).control_failures = 1;
    usb_standin::faults(0).control_error = LIBUSB_ERROR_NO_DEVICE;
    EXPECT_EQ(SetBitMode(handle, 0xF8, FT_BITMODE_CBUS_BITBANG), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(bus.device(0).bit_mode(), 0x00);
    ASSERT_EQ(SetBitMode(handle, 0xF8, FT_BITMODE_CBUS_BITBANG), FT_OK);
    EXPECT_TRUE(bus.device(0).powered());
}

TEST(LibftdiBackend, QueueStatusIsExactAndNoByteIsLostOrReadTwice) {
    Bus bus("Quorvex_E_SN00218_M2");
    FT_HANDLE handle = bus.open(0);
    ASSERT_EQ(SetTimeouts(handle, 1000, 1000), FT_OK);
    DWORD rx = 9, tx = 9, event = 9;
    ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 0u);
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(event, 0u);

    // More than one 512-byte packet: the status bytes in front of each are not data.
    const auto sent = counting_bytes(1300, 3);
    bus.device(0).queue_to_host(sent);
    ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
    // A 512-byte packet carries 2 status bytes and 510 of data, so 1300 bytes arrive as 510 + 510
    // + 280. Counting the status bytes as data would give 1306.
    EXPECT_EQ(rx, 1300u);
    ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 1300u);  // asking again reads nothing new and loses nothing

    std::vector<std::uint8_t> got(1300);
    DWORD returned = 0;
    ASSERT_EQ(Read(handle, got.data(), 500, &returned), FT_OK);
    EXPECT_EQ(returned, 500u);
    const auto more = counting_bytes(20, 9);
    bus.device(0).queue_to_host(more);
    ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
    // 1300 - 500 leaves 800, and the 20 new bytes make 820: the count joins what was received
    // earlier with what has just arrived.
    EXPECT_EQ(rx, 820u);
    // This read ends exactly where the first batch does. The 20 later bytes must stay queued, in
    // order, for the read after it.
    ASSERT_EQ(Read(handle, got.data() + 500, 800, &returned), FT_OK);
    EXPECT_EQ(returned, 800u);
    EXPECT_EQ(got, sent);
    std::vector<std::uint8_t> tail(20);
    ASSERT_EQ(Read(handle, tail.data(), 20, &returned), FT_OK);
    EXPECT_EQ(tail, more);
    ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 0u);

    // A read the bridge cannot fill returns what there is when the timeout expires.
    ASSERT_EQ(SetTimeouts(handle, 4, 1000), FT_OK);
    const std::vector<std::uint8_t> two = {1, 2};
    bus.device(0).queue_to_host(two);
    std::uint8_t three[3] = {};
    // Three bytes are wanted and two exist, so the read gives up after its 4 ms and returns FT_OK
    // with a count of 2. Callers have to check the count as well as the status.
    ASSERT_EQ(Read(handle, three, 3, &returned), FT_OK);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(three[1], 2);

    // A transfer that times out, or fails, keeps what the buffer holds.
    bus.device(0).queue_to_host(two);
    // This call fetches the two bytes into the backend's buffer before the faults are set, so what
    // follows tests the buffer and not the bridge's own queue.
    ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
    usb_standin::faults(0).in_timeouts = 1;
    ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 2u);
    bus.device(0).fail_next(sim::Op::Read, FT_IO_ERROR);
    EXPECT_EQ(GetStatus(handle, &rx, &tx, &event), FT_IO_ERROR);
    // The failed status call did not throw the two bytes away: this read still delivers them from
    // the start.
    ASSERT_EQ(Read(handle, three, 2, &returned), FT_OK);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(three[0], 1);
}

TEST(LibftdiBackend, SmallWriteIsOneTransferAndAnExpiredOneReportsItsBytes) {
    Bus bus("Other_Device");
    FT_HANDLE handle = bus.open(0);
    usb_standin::clear_counters();
    // Exactly one chunk is the largest write that still goes out as a single transfer.
    auto bytes = counting_bytes(libftdi::kWriteChunkBytes);
    DWORD written = 0;
    ASSERT_EQ(Write(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written), FT_OK);
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(usb_standin::counters(0).bulk_out, 1u);
    EXPECT_EQ(joined_writes(bus.device(0)), bytes);

    // The next transfer stops after 100 of 300 bytes. The write still returns FT_OK, so the short
    // count is the caller's sign that the rest was not sent.
    bus.device(0).shorten_write(100);
    ASSERT_EQ(Write(handle, bytes.data(), 300, &written), FT_OK);
    EXPECT_EQ(written, 100u);
    bus.device(0).fail_next(sim::Op::Write, FT_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Write(handle, bytes.data(), 300, &written), FT_INSUFFICIENT_RESOURCES);
    // The count held 100 from the write before; a failed write must overwrite it with 0.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(Write(handle, bytes.data(), 0, &written), FT_OK);
    // A null buffer is refused when there are bytes to send; writing 0 bytes just above is a
    // success.
    EXPECT_EQ(Write(handle, nullptr, 3, &written), FT_INVALID_PARAMETER);
}

TEST(LibftdiBackend, LargeWriteGoesOutInChunksWithSeveralInFlight) {
    Bus bus("Other_Device");
    FT_HANDLE handle = bus.open(0);
    // Five full chunks and a remainder of 1234 bytes make the six transfers counted below.
    const std::size_t size = 5 * libftdi::kWriteChunkBytes + 1234;
    const auto bytes = counting_bytes(size, 5);
    usb_standin::clear_counters();
    DWORD written = 0;
    ASSERT_EQ(
        Write(handle, const_cast<std::uint8_t*>(bytes.data()), static_cast<DWORD>(size), &written),
        FT_OK);
    EXPECT_EQ(written, size);
    EXPECT_EQ(usb_standin::counters(0).bulk_out, 6u);
    // Equality checks both sides: the write fills its window of transfers and does not go beyond
    // it.
    EXPECT_EQ(usb_standin::most_in_flight(), libftdi::kWritesInFlight);
    EXPECT_EQ(joined_writes(bus.device(0)), bytes);
}

// The first transfer that fails or expires ends the write: the ones behind it never reach the
// bridge and only the bytes before the gap count.
TEST(LibftdiBackend, LargeWriteStopsAtTheFirstBadTransfer) {
    struct Case {
        const char* name;
        // True cuts the second transfer short after 10 bytes, and the fault field is then unused;
        // false makes the second transfer fail with that fault.
        bool shorten;
        FT_STATUS fault;
        FT_STATUS status;
        std::size_t written;
    };
    constexpr std::size_t chunk = libftdi::kWriteChunkBytes;
    const Case cases[] = {
        {"expired", true, FT_OK, FT_OK, chunk + 10},
        {"failed", false, FT_IO_ERROR, FT_IO_ERROR, chunk},
        {"unplugged", false, FT_DEVICE_NOT_FOUND, FT_DEVICE_NOT_FOUND, chunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus("Other_Device");
        FT_HANDLE handle = bus.open(0);
        const auto bytes = counting_bytes(6 * chunk, 1);
        if (c.shorten) {
            // The second argument lets one transfer pass first, so one whole chunk and 10 bytes of
            // the next go out.
            bus.device(0).shorten_write(10, 1);
        } else {
            bus.device(0).fail_next(sim::Op::Write, c.fault, 1, 1);
        }
        bus.device(0).clear_log();
        usb_standin::clear_counters();
        DWORD written = 0;
        EXPECT_EQ(Write(handle, const_cast<std::uint8_t*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()), &written),
                  c.status);
        EXPECT_EQ(written, c.written);
        // Six chunks were asked for, but the count stops at two: the good transfer and the bad
        // one.
        EXPECT_EQ(usb_standin::counters(0).bulk_out, 2u);  // the rest were cancelled
        const auto reached = joined_writes(bus.device(0));
        EXPECT_EQ(reached.size(), c.shorten ? chunk + 10 : chunk);
        // Size alone would not notice a later chunk slipping in, so the bytes must also be the
        // beginning of what was sent.
        EXPECT_TRUE(std::equal(reached.begin(), reached.end(), bytes.begin()));
    }
}

// Through the driver: a control action is still one bulk transfer, a full lane frame a handful.
TEST(LibftdiBackend, ControlActionIsOneBulkTransfer) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    // Initialisation writes to the card as well; clearing both records here leaves the clock
    // change alone to be counted.
    usb_standin::clear_counters();
    sim.device(0).clear_log();
    EXPECT_DOUBLE_EQ(Quorvex_SetClkRate(1, 2.5e9), 2.5e9);
    EXPECT_EQ(usb_standin::counters(0).bulk_out, 1u);
    EXPECT_EQ(qvx::test::write_count(sim.device(0)), 1u);
}

TEST(LibftdiBackend, BackendIsChosenFromTheEnvironment) {
    // What the loader finds decides the expected results, so the test holds on machines with and
    // without the vendor library.
    void* vendor = dlopen("libftd2xx.so", RTLD_NOW | RTLD_LOCAL);
    const bool vendor_installed = vendor != nullptr;
    if (vendor) dlclose(vendor);
    struct Case {
        const char* sim;
        const char* usb;
        Backend backend;
        const char* line;
    };
    // A simulator setting wins over the USB choice. Asking for d2xx by name does not fall back
    // when the library is absent, while leaving the choice unset does, to libftdi1. An unknown
    // name gives no backend.
    const Case cases[] = {
        {nullptr, "libftdi", Backend::Libftdi, "USB: libftdi1 (open-source, over libusb-1.0)."},
        {"Quorvex_E_SN00218_M2", "libftdi", Backend::Simulator, ""},
        {nullptr, "d2xx", vendor_installed ? Backend::Vendor : Backend::Unavailable,
         vendor_installed ? "USB: FTDI D2XX library libftd2xx.so." : ""},
        {nullptr, nullptr, vendor_installed ? Backend::Vendor : Backend::Libftdi,
         vendor_installed ? "USB: FTDI D2XX library libftd2xx.so."
                          : "USB: libftdi1 (open-source, over libusb-1.0)."},
        {nullptr, "serial", Backend::Unavailable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usb ? c.usb : "(none)");
        Environment env;
        // Unset so that a library path from the user's own environment cannot change which vendor
        // library is tried.
        env.set("QUORVEX_D2XX_LIBRARY", nullptr);
        env.set("QUORVEX_SIM", c.sim);
        env.set("QUORVEX_USB", c.usb);
        // The variables must be set before this call, which makes the backend choice afresh for
        // the case.
        d2xx::reload();
        EXPECT_EQ(d2xx::backend(), c.backend);
        EXPECT_EQ(d2xx::backend_line(), c.line);
        if (c.backend == Backend::Unavailable) {
            // With no backend the line is empty, so the diagnostic has to carry the reason.
            EXPECT_NE(d2xx::diagnostic(), "");
        }
    }
}

}  // namespace
