// The libftdi1 backend on a bus as unkind as Linux's: usbfs memory shared by every handle, transfer
// completions in whichever thread handles events, bridges without some string, full-speed and
// unknown-speed links, the latency timer of an idle bridge, unplugging and plugging in again, slow
// string reads, hub ports above 15. Each case checks what reached the bridge and the card.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "d2xx/d2xx.h"
#include "d2xx/elf_exports.h"
#include "d2xx/libftdi_backend.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"
#include "driver/registers.h"
#include "sim/simulator.h"
#include "sim_cards.h"
#include "standin_bus.h"
#include "test_environment.h"
#include "tests/usb_standin/usb_standin.h"

namespace qvx::test {
namespace {

using namespace d2xx;

constexpr std::size_t kChunk = libftdi::kWriteChunkBytes;

std::vector<std::uint16_t> random_words(std::size_t n, unsigned seed) {
    std::vector<std::uint16_t> words(n);
    std::mt19937 random(seed);
    for (auto& w : words) w = static_cast<std::uint16_t>(random());
    return words;
}

// The words a lane of the card holds from word 0 on equal these.
::testing::AssertionResult lane_holds(sim::CardFpga& card, unsigned bank, unsigned lane,
                                      const std::vector<std::uint16_t>& words) {
    const auto& memory = card.memory().lane(bank, lane);
    if (memory.size() < words.size())
        return ::testing::AssertionFailure() << "lane holds " << memory.size() << " words";
    const auto mismatch = std::mismatch(words.begin(), words.end(), memory.begin());
    if (mismatch.first != words.end())
        return ::testing::AssertionFailure() << "word " << (mismatch.first - words.begin());
    return ::testing::AssertionSuccess();
}

// Fault 1 as a user met it: four cards downloading at once fill usbfs, a later submission of a
// large write is refused. The write must wait for room and send everything, and the register
// write after it must land in the register, not in the sample stream.
TEST(LinuxBus, LargeWriteUnderUsbfsPressureWaitsForRoomAndSendsEverything) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    // Other programs hold all of usbfs's memory but room for two of this program's transfers.
    usb_standin::hold_usbfs(usb_standin::kDefaultUsbfsBytes - 2 * kChunk);
    usb_standin::clear_counters();
    const std::size_t count = 3 * 1024 * 1024 / 2;  // a 3 MiB lane stream
    const auto words = random_words(count, 11);
    EXPECT_EQ(Quorvex_Write_QDR(1, words.data(), static_cast<std::uint32_t>(count), 0, 1), 0);
    EXPECT_GT(usb_standin::usbfs_refusals(), 0u);  // the limit did refuse submissions
    EXPECT_LE(usb_standin::most_usbfs_bytes(), 2 * kChunk);
    EXPECT_TRUE(lane_holds(sim.card(0), 0, 1, words));
    constexpr std::uint32_t kCtrl = 0x0C000100 | INT_TRIG;
    EXPECT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, kCtrl), 0);
    EXPECT_EQ(sim.card(0).reg(Ctrl_Reg), kCtrl);
    EXPECT_EQ(sim.card(0).stray_words(), 0u);
}

// A large write that fails counts the bytes that reached the bridge in order, up to the first
// transfer that did not move all of its bytes, cancelled transfers included; transfers in flight
// when a submission fails go on being counted.
TEST(LinuxBus, FailedLargeWriteCountsWhatReachedTheBridge) {
    struct Case {
        const char* name;
        void (*arrange)(Bus&);
        FT_STATUS status;
        std::size_t written;
        std::size_t reached_from;  // the bytes that reached the bridge: [from, from + size)
        std::size_t reached;
    };
    const Case cases[] = {
        {"second transfer expired after 10 bytes",
         [](Bus& bus) { bus.device(0).shorten_write(10, 1); }, FT_OK, kChunk + 10, 0, kChunk + 10},
        {"second transfer failed",
         [](Bus& bus) { bus.device(0).fail_next(sim::Op::Write, FT_IO_ERROR, 1, 1); }, FT_IO_ERROR,
         kChunk, 0, kChunk},
        {"unplugged after two transfers", [](Bus& bus) { bus.faults(0).unplug_after = 2; },
         FT_DEVICE_NOT_FOUND, 2 * kChunk, 0, 2 * kChunk},
        {"third submission refused, the two in flight cancelled after 1 chunk + 100 bytes",
         [](Bus& bus) {
             bus.faults(0).submit_skip = 2;
             bus.faults(0).submit_error = LIBUSB_ERROR_IO;
             bus.faults(0).cancel_lag_bytes = kChunk + 100;
         },
         FT_IO_ERROR, kChunk + 100, 0, kChunk + 100},
        {"no usbfs room for the first transfer",
         [](Bus&) { usb_standin::hold_usbfs(usb_standin::kDefaultUsbfsBytes - kChunk + 1); },
         FT_INSUFFICIENT_RESOURCES, 0, 0, 0},
        // The first transfer failed empty, the next had moved 100 bytes when it was cancelled:
        // nothing counts, yet the stream has a hole; the caller must see a write cut short.
        {"bytes behind an empty failed transfer",
         [](Bus& bus) {
             bus.device(0).fail_next(sim::Op::Write, FT_IO_ERROR, 1, 0);
             bus.faults(0).cancel_lag_bytes = 100;
         },
         FT_OK, 0, kChunk, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus("Other_Device");
        FT_HANDLE handle = bus.open(0);
        const auto bytes = counting_bytes(6 * kChunk, 1);
        c.arrange(bus);
        bus.device(0).clear_log();
        DWORD written = 12345;
        EXPECT_EQ(Write(handle, const_cast<std::uint8_t*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()), &written),
                  c.status);
        EXPECT_EQ(written, c.written);
        const auto reached = joined_writes(bus.device(0));
        ASSERT_EQ(reached.size(), c.reached);
        EXPECT_TRUE(std::equal(reached.begin(), reached.end(), bytes.begin() + c.reached_from));
    }
}

// Through the driver: after a failed download, the next register write is refused without
// traffic when any byte of the download reached the card (its stream decoder is inside the block),
// and lands in the register when none did.
TEST(LinuxBus, AnyFailedWriteWithBytesOnTheWireStopsTheCardsStream) {
    struct Case {
        const char* name;
        void (*arrange)(sim::Device&, usb_standin::Faults&);
        bool reached;  // bytes of the failed download reached the card
    };
    const Case cases[] = {
        {"third submission refused after 1 chunk + 100 bytes went out",
         [](sim::Device&, usb_standin::Faults& f) {
             f.submit_skip = 2;
             f.submit_error = LIBUSB_ERROR_IO;
             f.cancel_lag_bytes = kChunk + 100;
         },
         true},
        // The frame's registers go out first as one write; the stream's first transfer fails
        // empty and the second had sent 100 bytes.
        {"bytes behind an empty failed transfer",
         [](sim::Device& device, usb_standin::Faults& f) {
             device.fail_next(sim::Op::Write, FT_IO_ERROR, 1, 1);
             f.cancel_lag_bytes = 100;
         },
         true},
        {"no usbfs room for the stream",
         [](sim::Device&, usb_standin::Faults&) {
             usb_standin::hold_usbfs(usb_standin::kDefaultUsbfsBytes - kChunk + 1);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCards sim("Quorvex_E_SN00218_M2");
        sim.open(1, 0);
        ASSERT_EQ(Quorvex_Initialize(1), 0);
        const std::size_t count = 3 * kChunk;  // 6 chunks of bytes
        const auto words = random_words(count, 5);
        c.arrange(sim.device(0), usb_standin::faults(0));
        sim.device(0).clear_log();
        EXPECT_NE(Quorvex_Write_QDR(1, words.data(), static_cast<std::uint32_t>(count), 1, 2), 0);
        const std::size_t before = joined_writes(sim.device(0)).size();
        constexpr std::uint32_t kCtrl = 0x0C000100 | INT_TRIG;
        if (c.reached) {
            EXPECT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, kCtrl), 4);
            EXPECT_EQ(joined_writes(sim.device(0)).size(), before);  // nothing more went out
            EXPECT_NE(sim.card(0).reg(Ctrl_Reg), kCtrl);
        } else {
            EXPECT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, kCtrl), 0);
            EXPECT_EQ(sim.card(0).reg(Ctrl_Reg), kCtrl);
        }
    }
}

// Ten cards downloading at once from ten threads, their transfers completed by yet another thread
// (a program's own libusb event thread), under Linux's usbfs limit: the program's transfers in
// flight fit it together, and every download arrives whole on its card.
TEST(LinuxBus, TenCardsOnTenThreadsWithCompletionsInAnotherThread) {
    constexpr int kCards = 10;
    constexpr int kRounds = 2;
    std::string devices;
    for (int i = 0; i < kCards; ++i)
        devices += (i ? ",Quorvex_E_SN002" : "Quorvex_E_SN002") + std::to_string(10 + i) + "_M2";
    SimCards sim(devices);
    ASSERT_EQ(Quorvex_GetNumCards(), kCards);
    for (int card = 1; card <= kCards; ++card) ASSERT_EQ(Quorvex_Open(card), 0);
    set_sleep_function([](unsigned) {});  // the fixture's recorder is for one thread
    usb_standin::clear_counters();

    std::atomic<int> stop = 0;
    std::promise<void> reserved;
    std::thread events([&] {
        usb_standin::reserve_event_handling(true);
        reserved.set_value();
        // Bounded: the writers stop it; at most a few minutes either way.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        int flag = 0;
        while (stop.load() == 0 && std::chrono::steady_clock::now() < until) {
            timeval wait{0, 10'000};
            libusb_handle_events_timeout_completed(nullptr, &wait, &flag);
        }
        usb_standin::reserve_event_handling(false);
    });
    reserved.get_future().wait();

    const std::size_t count = 4 * kChunk;  // 8 transfers a download
    std::vector<std::vector<std::vector<std::uint16_t>>> sent(kCards);
    std::vector<std::vector<std::int32_t>> statuses(kCards);
    for (int i = 0; i < kCards; ++i) {
        sim.device(static_cast<std::size_t>(i)).set_logging(false);
        for (int r = 0; r < kRounds; ++r)
            sent[i].push_back(random_words(count, static_cast<unsigned>(100 * i + r)));
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < kCards; ++i) {
        writers.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                statuses[i].push_back(Quorvex_Write_QDR(
                    i + 1, sent[i][r].data(), static_cast<std::uint32_t>(count), r % 2, r));
            }
        });
    }
    for (auto& writer : writers) writer.join();
    stop = 1;
    events.join();
    set_sleep_function({});

    for (int i = 0; i < kCards; ++i) {
        SCOPED_TRACE(i);
        sim::CardFpga& card = sim.card(static_cast<std::size_t>(i));
        EXPECT_EQ(statuses[i], std::vector<std::int32_t>(kRounds, 0));
        for (int r = 0; r < kRounds; ++r) {
            EXPECT_TRUE(lane_holds(card, static_cast<unsigned>(r % 2), static_cast<unsigned>(r),
                                   sent[i][r]));
        }
        EXPECT_EQ(card.stray_words(), 0u);
    }
    EXPECT_EQ(usb_standin::usbfs_refusals(), 0u);  // the program alone never reaches the limit
    EXPECT_GT(usb_standin::foreign_completions(), 0u);
    for (int card = 1; card <= kCards; ++card) EXPECT_EQ(Quorvex_Close(card), 0);
}

// A bridge without a serial-number string (or product string, or whose string requests stall)
// is listed, with the string empty, as the vendor library lists it; a full-length one whole.
TEST(LinuxBus, BridgeWithoutSomeStringIsListedWithThatStringEmpty) {
    struct Case {
        const char* name;
        void (*arrange)(usb_standin::Faults&);
        const char* description;
        const char* serial;
        int cards;
        const char* devices = "Quorvex_E_SN00218_M2@FT1A2B3C";
    };
    const Case cases[] = {
        // The longest serial number the caller's 16-byte field holds, whole.
        {"fifteen-character serial", [](usb_standin::Faults&) {}, "Quorvex_E_SN00218_M2",
         "FT123456789ABCD", 1, "Quorvex_E_SN00218_M2@FT123456789ABCD"},
        {"no serial number", [](usb_standin::Faults& f) { f.no_serial = true; },
         "Quorvex_E_SN00218_M2", "", 1},
        {"no product", [](usb_standin::Faults& f) { f.no_product = true; }, "", "FT1A2B3C", 0},
        {"strings stall", [](usb_standin::Faults& f) { f.string_error = LIBUSB_ERROR_PIPE; }, "",
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCards sim(c.devices);
        c.arrange(usb_standin::faults(0));
        DWORD count = 0;
        ASSERT_EQ(CreateDeviceInfoList(&count), FT_OK);
        ASSERT_EQ(count, 1u);
        char serial[16] = "x", description[64] = "x";
        DWORD type = 0;
        EXPECT_EQ(
            GetDeviceInfoDetail(0, nullptr, &type, nullptr, nullptr, serial, description, nullptr),
            FT_OK);
        EXPECT_STREQ(description, c.description);
        EXPECT_STREQ(serial, c.serial);
        EXPECT_EQ(type, FT_DEVICE_232H);
        EXPECT_EQ(Quorvex_GetNumCards(), c.cards);
    }
}

// Opening a card that another program left playing sends nothing to the card: the bridge's
// buffers are purged, its mode is left alone, and the card plays on.
TEST(LinuxBus, OpeningACardLeavesTheBridgeAndTheCardAlone) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    const auto samples = random_words(1024, 3);
    ASSERT_EQ(Quorvex_CreateSingleSegment(1, 1, 1024, 0, 2047, 2047, samples.data(), 0), 0);
    ASSERT_EQ(Quorvex_Run(1, 1), 0);
    ASSERT_TRUE(sim.card(0).sequencer().running());
    ASSERT_EQ(Quorvex_Close(1), 0);
    const std::uint32_t ctrl = sim.card(0).reg(Ctrl_Reg);
    const auto writes = sim.card(0).register_writes();

    usb_standin::clear_counters();
    sim.device(0).clear_log();
    ASSERT_EQ(Quorvex_Open(1), 0);
    std::vector<std::pair<int, int>> seen;
    for (const auto& r : usb_standin::requests(0)) seen.emplace_back(r.request, r.value);
    // SIO_RESET_REQUEST with the two purge values only (1 and 2); never the reset (value 0).
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0x00, 1}, {0x00, 2}}));
    for (const auto& event : sim.device(0).log()) {
        EXPECT_NE(event.kind, sim::WireEvent::Kind::Write);
        EXPECT_NE(event.kind, sim::WireEvent::Kind::BitMode);
    }
    EXPECT_EQ(sim.device(0).bit_mode(), FT_BITMODE_SYNC_FIFO);
    EXPECT_TRUE(sim.card(0).sequencer().running());
    EXPECT_EQ(sim.card(0).reg(Ctrl_Reg), ctrl);
    EXPECT_EQ(sim.card(0).register_writes(), writes);
}

// An idle bridge answers each bulk IN transfer when its latency timer (16 ms until the FIFO mode
// sets it) has run. A read waits at most its timeout in all: each transfer carries only what is
// left of it.
TEST(LinuxBus, ReadWaitsAtMostItsTimeout) {
    Bus bus("Other_Device");
    FT_HANDLE handle = bus.open(0);
    constexpr unsigned kTimeout = 40;
    constexpr unsigned kLatency = 16;
    ASSERT_EQ(SetTimeouts(handle, kTimeout, 1000), FT_OK);
    usb_standin::clear_counters();
    std::uint8_t byte = 0;
    DWORD returned = 9;
    ASSERT_EQ(Read(handle, &byte, 1, &returned), FT_OK);
    EXPECT_EQ(returned, 0u);
    const std::vector<unsigned> timeouts = usb_standin::counters(0).in_timeout_order;
    ASSERT_FALSE(timeouts.empty());
    EXPECT_LE(timeouts.size(), kTimeout / kLatency + 1);
    for (std::size_t k = 0; k < timeouts.size(); ++k) {
        // Transfer k starts after k latency periods at least.
        EXPECT_GT(timeouts[k], 0u) << k;  // 0 would wait forever
        EXPECT_LE(timeouts[k], kTimeout - k * kLatency) << k;
    }
}

// The status bytes in front of every packet are stripped at the IN endpoint's packet size,
// whatever libusb says of the link's speed.
TEST(LinuxBus, StatusBytesAreStrippedAtTheEndpointsPacketSize) {
    struct Case {
        const char* name;
        bool high_speed;
        bool speed_unknown;
    };
    const Case cases[] = {
        {"high speed", true, false},
        {"full speed, 64-byte packets", false, false},
        {"speed unknown, 512-byte packets", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus("Quorvex_E_SN00218_M2");
        bus.device(0).set_high_speed(c.high_speed);
        bus.faults(0).speed_unknown = c.speed_unknown;
        FT_HANDLE handle = bus.open(0);
        ASSERT_EQ(SetTimeouts(handle, 1000, 1000), FT_OK);
        const auto sent = counting_bytes(1300, 7);
        bus.device(0).queue_to_host(sent);
        DWORD rx = 0, tx = 0, event = 0;
        ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
        EXPECT_EQ(rx, 1300u);
        std::vector<std::uint8_t> got(1300);
        DWORD returned = 0;
        ASSERT_EQ(Read(handle, got.data(), 1300, &returned), FT_OK);
        EXPECT_EQ(returned, 1300u);
        EXPECT_EQ(got, sent);
    }
}

// A vendor request that times out is an I/O error (4), as the vendor library reports it.
TEST(LinuxBus, ControlRequestThatTimesOutIsAnIoError) {
    Bus bus("Quorvex_E_SN00218_M2");
    FT_HANDLE handle = bus.open(0);
    bus.faults(0).control_failures = 1;
    bus.faults(0).control_error = LIBUSB_ERROR_TIMEOUT;
    EXPECT_EQ(SetBitMode(handle, 0xF8, FT_BITMODE_CBUS_BITBANG), FT_IO_ERROR);
    EXPECT_EQ(bus.device(0).bit_mode(), 0x00);
}

// One card's slow string reads (listing it) hold up no other card's transfers.
TEST(LinuxBus, SlowStringReadsDoNotStallAnotherCardsWrites) {
    Bus bus("Other_Device,Quorvex_E_SN00218_M2");
    FT_HANDLE second = bus.open(1);
    ASSERT_NE(second, nullptr);
    usb_standin::close_string_gate();
    std::thread lister([] {
        char serial[16], description[64];
        GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, nullptr, serial, description, nullptr);
    });
    EXPECT_TRUE(usb_standin::wait_for_string_readers(1, 10'000));
    const auto bytes = counting_bytes(1000);
    auto write = std::async(std::launch::async, [&] {
        DWORD written = 0;
        return Write(second, const_cast<std::uint8_t*>(bytes.data()), 1000, &written);
    });
    // The string read waits until the gate opens; the write must not wait for it.
    const bool finished = write.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    usb_standin::open_string_gate();
    lister.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(write.get(), FT_OK);
    EXPECT_EQ(joined_writes(bus.device(1)), bytes);
}

// Every open bridge shares the backend's one libusb context.
TEST(LinuxBus, OpenBridgesShareOneLibusbContext) {
    Bus bus("Quorvex_E_SN00218_M2,Other_Device,Quorvex_E_SN00219_M2");
    const int before = usb_standin::live_contexts();
    for (int i = 0; i < 3; ++i) ASSERT_NE(bus.open(i), nullptr);
    EXPECT_LE(usb_standin::live_contexts(), std::max(before, 1));
}

// The location is the bus number and the hub ports from the root: one number per socket, also
// for root ports above 15. Bus in bits 24-31, root port in 16-23, one hex digit for each hub port
// below it.
TEST(LinuxBus, EverySocketHasItsOwnLocation) {
    struct Case {
        std::vector<std::uint8_t> ports;
        DWORD location;
    };
    const Case cases[] = {
        {{1}, 0x01010000},  {{17}, 0x01110000},      {{1, 2}, 0x01012000},
        {{18}, 0x01120000}, {{2, 3, 4}, 0x01023400}, {{20, 15, 1, 2, 3}, 0x0114F123},
    };
    std::string devices;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        devices += (i ? ",Dev" : "Dev") + std::to_string(i);
    Bus bus(devices);
    for (std::size_t i = 0; i < std::size(cases); ++i) usb_standin::set_ports(i, cases[i].ports);
    DWORD count = 0;
    ASSERT_EQ(CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, std::size(cases));
    std::set<DWORD> seen;
    for (DWORD i = 0; i < count; ++i) {
        DWORD location = 0;
        char description[64] = {};
        ASSERT_EQ(GetDeviceInfoDetail(i, nullptr, nullptr, nullptr, &location, nullptr, description,
                                      nullptr),
                  FT_OK);
        const std::size_t which = static_cast<std::size_t>(std::stoi(description + 3));
        EXPECT_EQ(location, cases[which].location) << description;
        seen.insert(location);
    }
    EXPECT_EQ(seen.size(), std::size(cases));
}

// Linux refuses a node this user may not open at libusb_open itself (EACCES): the open fails with
// status 3 and the hint names the node.
TEST(LinuxBus, NodeThisUserMayNotOpenIsRefusedAtOpenWithAHint) {
    Bus bus("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2");
    DWORD count = 0;
    ASSERT_EQ(CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, 2u);
    bus.faults(1).open_error = LIBUSB_ERROR_ACCESS;
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(Open(1, &handle), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(bus.device(1).is_open());
    const std::string hint = diagnostic();
    EXPECT_NE(hint.find("/dev/bus/usb/001/003 (permission denied)"), std::string::npos) << hint;
    // The other bridge opens, and the stale hint goes.
    ASSERT_NE(bus.open(0), nullptr);
    EXPECT_EQ(diagnostic(), "");
}

// A second open of a bridge this program holds says so, not that another program holds it.
TEST(LinuxBus, SecondOpenOfABridgeThisProgramHoldsSaysSo) {
    Bus bus("Quorvex_E_SN00218_M2");
    ASSERT_NE(bus.open(0), nullptr);
    FT_HANDLE again = nullptr;
    EXPECT_EQ(Open(0, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(again, nullptr);
    const std::string hint = diagnostic();
    EXPECT_NE(hint.find("this program"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("another program"), std::string::npos) << hint;
}

// Unplugged, a bridge fails every call with FT_DEVICE_NOT_FOUND, its handle can still be closed,
// and plugged in again (a new device address) it is listed and opened afresh.
// A card unplugged while open: it is gone from the card list, so Quorvex_Close answers as for a
// card that is not there, and still gives the bridge's handle back, so that nothing stale stays
// open until the program ends. Plugged in again, the card opens and works without a restart.
TEST(LinuxBus, CloseAfterAnUnplugReleasesTheBridge) {
    SimCards sim("Quorvex_E_SN00218_M2");
    sim.open(1, 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    usb_standin::unplug(0);
    EXPECT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, 0x100), 2);  // FT_DEVICE_NOT_FOUND, never 0
    EXPECT_EQ(Quorvex_Close(1), QVX_NO_CARD_FOUND);
    EXPECT_FALSE(Card_Held(1));
    EXPECT_FALSE(sim.device(0).is_open());
    EXPECT_EQ(Quorvex_Write_Reg(1, Ctrl_Reg, 0x100), QVX_CARD_NOT_OPEN);

    usb_standin::replug(0);
    ASSERT_EQ(Quorvex_GetNumCards(), 1);
    ASSERT_EQ(Quorvex_Open(1), 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    const double reached = Quorvex_SetClkRate(1, 1.5e9);
    EXPECT_DOUBLE_EQ(reached, 1.5e9);
    EXPECT_DOUBLE_EQ(sim.card(0).synth().sample_clock_hz(), reached);
}

TEST(LinuxBus, UnpluggedBridgeFailsEveryCallAndComesBackWhenPluggedIn) {
    Bus bus("Quorvex_E_SN00218_M2");
    FT_HANDLE handle = bus.open(0);
    ASSERT_EQ(SetTimeouts(handle, 100, 1000), FT_OK);
    usb_standin::unplug(0);
    const auto bytes = counting_bytes(3 * kChunk);
    DWORD n = 7, rx = 0, tx = 0, event = 0;
    std::uint8_t byte = 0;
    EXPECT_EQ(Write(handle, const_cast<std::uint8_t*>(bytes.data()), 8, &n), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Write(handle, const_cast<std::uint8_t*>(bytes.data()),
                    static_cast<DWORD>(bytes.size()), &n),
              FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Read(handle, &byte, 1, &n), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(GetStatus(handle, &rx, &tx, &event), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(SetBitMode(handle, 0xF8, FT_BITMODE_CBUS_BITBANG), FT_DEVICE_NOT_FOUND);
    DWORD count = 9;
    ASSERT_EQ(CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 0u);
    bus.opened.clear();
    Close(handle);
    EXPECT_FALSE(bus.device(0).is_open());

    usb_standin::replug(0);
    FT_HANDLE fresh = bus.open(0);
    ASSERT_NE(fresh, nullptr);
    bus.device(0).clear_log();
    ASSERT_EQ(
        Write(fresh, const_cast<std::uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()), &n),
        FT_OK);
    EXPECT_EQ(n, bytes.size());
    EXPECT_EQ(joined_writes(bus.device(0)), bytes);
}

}  // namespace
}  // namespace qvx::test

namespace qvx::test {
namespace {

// The sanitizers' run-time libraries refuse RTLD_DEEPBIND; their builds load every library the
// usual way.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A vendor library that brings its own libusb calls its own copy, not this program's (the
// libftdi1 backend's, here the stand-in).
TEST(VendorLibrary, WithItsOwnLibusbIsBoundToItselfFirst) {
    Environment env;
    env.set("QUORVEX_D2XX_LIBRARY", QVX_VENDOR_WITH_LIBUSB);
    d2xx::reload();
    ASSERT_EQ(d2xx::backend(), d2xx::Backend::Vendor);
    const int contexts = usb_standin::live_contexts();
    d2xx::DWORD count = 9;
    EXPECT_EQ(d2xx::CreateDeviceInfoList(&count), d2xx::FT_OK);
    EXPECT_EQ(count, 1u);  // its own libusb_init ran
    EXPECT_EQ(usb_standin::live_contexts(), contexts);
}
#endif

// The dynamic symbol table of a library file, read without loading it.
TEST(VendorLibrary, DynamicSymbolsAreReadFromTheFile) {
    std::ifstream in(QVX_VENDOR_WITH_LIBUSB, std::ios::binary);
    std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    ASSERT_GT(file.size(), 64u);
    EXPECT_TRUE(d2xx::defines_dynamic_symbol(file, "libusb_"));
    EXPECT_TRUE(d2xx::defines_dynamic_symbol(file, "FT_GetStatus"));
    EXPECT_FALSE(d2xx::defines_dynamic_symbol(file, "ftdi_"));
    // Cut short anywhere, or not ELF at all: nothing is defined, nothing is read out of bounds.
    for (std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{64}, file.size() / 2}) {
        EXPECT_FALSE(d2xx::defines_dynamic_symbol(std::span(file).first(size), "libusb_")) << size;
    }
}

// The bus's wire for measurements: with a rate set, a transfer completes once its bridge has taken
// its bytes, so another bridge's later, shorter transfer completes first, and a cancelled one at
// once; without a rate every transfer completes in submission order.
TEST(LinuxBus, WireRateHoldsEachTransferUntilItsBridgeHasTakenIt) {
    struct Case {
        const char* name;
        double rate;       // bytes per second, 0: none
        bool short_first;  // the second bridge's short transfer completes before the long one
    };
    const Case cases[] = {{"1 KiB/s", 1024.0, true}, {"no wire rate", 0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCards sim("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2");
        usb_standin::set_wire_rate(c.rate);
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(nullptr, &list), 3);  // the root hub and two bridges
        libusb_device_handle* bridges[2] = {};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(libusb_open(list[i + 1], &bridges[i]), LIBUSB_SUCCESS);
            ASSERT_EQ(libusb_claim_interface(bridges[i], 0), LIBUSB_SUCCESS);
        }
        // 64 KiB to the first bridge (64 s at 1 KiB/s), then 16 bytes to the second (16 ms).
        const auto long_bytes = counting_bytes(64 * 1024, 1);
        const auto short_bytes = counting_bytes(16, 2);
        int done[2] = {0, 0};
        libusb_transfer* transfers[2] = {libusb_alloc_transfer(0), libusb_alloc_transfer(0)};
        const std::array payloads{&long_bytes, &short_bytes};
        for (int i = 0; i < 2; ++i) {
            libusb_fill_bulk_transfer(
                transfers[i], bridges[i], 0x02, const_cast<std::uint8_t*>(payloads[i]->data()),
                static_cast<int>(payloads[i]->size()),
                [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }, &done[i], 0);
            ASSERT_EQ(libusb_submit_transfer(transfers[i]), LIBUSB_SUCCESS);
        }
        // Events until the first completion (each wait bounded, at most 50 of them).
        for (int round = 0; round < 50 && !done[0] && !done[1]; ++round) {
            timeval wait{0, 100'000};
            libusb_handle_events_timeout_completed(nullptr, &wait, nullptr);
        }
        EXPECT_EQ(done[1] != 0, c.short_first);
        EXPECT_EQ(done[0] != 0, !c.short_first);
        if (c.short_first) {
            EXPECT_EQ(joined_writes(sim.device(1)), short_bytes);
            EXPECT_TRUE(joined_writes(sim.device(0)).empty());
            // Cancelled, the long one completes without waiting for the wire, having sent nothing.
            ASSERT_EQ(libusb_cancel_transfer(transfers[0]), LIBUSB_SUCCESS);
            for (int round = 0; round < 50 && !done[0]; ++round) {
                timeval wait{0, 100'000};
                libusb_handle_events_timeout_completed(nullptr, &wait, &done[0]);
            }
            ASSERT_TRUE(done[0]);
            EXPECT_EQ(transfers[0]->status, LIBUSB_TRANSFER_CANCELLED);
            EXPECT_EQ(transfers[0]->actual_length, 0);
            EXPECT_TRUE(joined_writes(sim.device(0)).empty());
        } else {
            EXPECT_EQ(joined_writes(sim.device(0)), long_bytes);
            for (int round = 0; round < 50 && !done[1]; ++round) {
                timeval wait{0, 100'000};
                libusb_handle_events_timeout_completed(nullptr, &wait, &done[1]);
            }
            EXPECT_EQ(joined_writes(sim.device(1)), short_bytes);
        }
        for (int i = 0; i < 2; ++i) {
            libusb_free_transfer(transfers[i]);
            libusb_release_interface(bridges[i], 0);
            libusb_close(bridges[i]);
        }
        libusb_free_device_list(list, 1);
    }
}

// Bridges written at once from their own threads, each taking the bytes at a wire's pace and out
// of step with the others: each completion wakes the writer it belongs to, not every writer.
// Every write arrives whole, and no writer wakes for another's transfer, where all of them
// handling events would wake several at each completion.
TEST(LinuxBus, WritesAtOnceWakeOnlyForTheirOwnTransfers) {
    constexpr int kBridges = 10;
    constexpr std::size_t kTransfers = 8;  // a write
    std::string devices;
    for (int i = 0; i < kBridges; ++i)
        devices += (i ? ",Quorvex_E_SN002" : "Quorvex_E_SN002") + std::to_string(30 + i) + "_M2";
    Bus bus(devices);
    std::vector<FT_HANDLE> handles;
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < kBridges; ++i) {
        handles.push_back(bus.open(i));
        ASSERT_NE(handles.back(), nullptr);
        sent.push_back(counting_bytes(kTransfers * kChunk, static_cast<unsigned>(i)));
    }
    usb_standin::set_wire_rate(100e6);  // 2.6 ms a transfer
    usb_standin::clear_counters();
    std::vector<FT_STATUS> statuses(kBridges, FT_OTHER_ERROR);
    std::vector<DWORD> written(kBridges, 0);
    std::vector<std::thread> writers;
    for (int i = 0; i < kBridges; ++i) {
        writers.emplace_back([&, i] {
            // Started apart, the bridges finish their transfers at different times.
            std::this_thread::sleep_for(std::chrono::microseconds(250 * i));
            statuses[i] =
                Write(handles[i], sent[i].data(), static_cast<DWORD>(sent[i].size()), &written[i]);
        });
    }
    for (auto& writer : writers) writer.join();
    for (int i = 0; i < kBridges; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i], FT_OK);
        EXPECT_EQ(written[i], sent[i].size());
        EXPECT_EQ(joined_writes(bus.device(static_cast<std::size_t>(i))), sent[i]);
    }
    EXPECT_EQ(usb_standin::wakeups_for_others(), 0u);
}

}  // namespace
}  // namespace qvx::test
