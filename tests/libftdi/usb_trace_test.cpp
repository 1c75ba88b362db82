// QUORVEX_USB_TRACE: every D2XX call on any backend in the simulator's trace format, recorded by
// the dispatch, with what reads returned.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "driver/quorvex_api.h"
#include "sim/simulator.h"
#include "sim_cards.h"
#include "standin_bus.h"
#include "test_environment.h"

namespace qvx::test {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

std::string temp_file(const char* name) {
    const std::string path = ::testing::TempDir() + name;
    std::remove(path.c_str());
    return path;
}

// A card's session as a client runs it: found, opened, initialised, a byte read, closed.
void session(sim::Device& device) {
    ASSERT_EQ(Quorvex_GetNumCards(), 1);
    ASSERT_EQ(Quorvex_Open(1), 0);
    ASSERT_EQ(Quorvex_Initialize(1), 0);
    const std::vector<std::uint8_t> answer = {0x5A};
    device.queue_to_host(answer);
    std::uint32_t value = 0;
    ASSERT_EQ(Quorvex_Read_Reg(1, &value), 0);
    EXPECT_EQ(value, 0x5Au);
    ASSERT_EQ(Quorvex_Close(1), 0);
}

// On the simulator backend, the calls the simulator traces itself come out line for line as in
// its own trace.
TEST(UsbTrace, OnTheSimulatorItMatchesTheSimulatorsOwnTrace) {
    const std::string usb = temp_file("usb_trace_sim.txt");
    const std::string own = temp_file("sim_trace_sim.txt");
    Environment env;
    env.set("QUORVEX_USB_TRACE", usb.c_str());
    sim::Simulator::instance().configure("Quorvex_E_SN00218_M2");
    sim::Simulator::instance().set_trace_path(own);
    d2xx::use_simulator();
    qvx::reset_state();
    set_sleep_function([](unsigned) {});
    session(sim::Simulator::instance().device(0));
    set_sleep_function({});
    sim::Simulator::instance().set_trace_path("");

    std::vector<std::string> traced;
    for (const std::string& line : lines_of(usb)) {
        const std::string kind = fields_of(line).at(0);
        if (kind != "list" && kind != "detail" && kind != "status") traced.push_back(line);
    }
    const auto expected = lines_of(own);
    ASSERT_GT(expected.size(), 5u);
    EXPECT_EQ(traced, expected);
}

// On the libftdi1 backend: the list and the details, the open and its timeouts, every byte that
// reached the card in the order it did, the status requests and the byte a read returned.
TEST(UsbTrace, OnLibftdiItRecordsTheWireAndWhatReadsReturned) {
    const std::string usb = temp_file("usb_trace_libftdi.txt");
    Environment env;
    env.set("QUORVEX_USB_TRACE", usb.c_str());
    SimCards sim("Quorvex_E_SN00218_M2@FT1A2B3C");
    set_sleep_function([](unsigned) {});
    session(sim.device(0));
    set_sleep_function({});

    std::string written;
    std::vector<std::string> kinds;
    bool read_seen = false, status_with_byte = false;
    for (const std::string& line : lines_of(usb)) {
        const auto f = fields_of(line);
        ASSERT_FALSE(f.empty());
        kinds.push_back(f[0]);
        if (f[0] == "list") {
            EXPECT_EQ(line, "list 1 0");
        }
        if (f[0] == "detail") {
            // Serial and description as the bytes of their text.
            EXPECT_EQ(f.size(), 9u) << line;
            EXPECT_EQ(f[6], hex_of({'F', 'T', '1', 'A', '2', 'B', '3', 'C'})) << line;
        }
        if (f[0] == "open") {
            EXPECT_EQ(line, "open 0 0");
        }
        if (f[0] == "timeouts") {
            EXPECT_EQ(line, "timeouts 0 3e8 4e20 0");
        }
        if (f[0] == "write") {
            ASSERT_EQ(f.size(), 4u) << line;
            EXPECT_EQ(f[3], "0");
            written += f[2];
        }
        if (f[0] == "read") {
            EXPECT_EQ(line, "read 0 1 5a 0");
            read_seen = true;
        }
        if (f[0] == "status" && f.size() == 6 && f[2] == "1") status_with_byte = true;
        if (f[0] == "close") {
            EXPECT_EQ(line, "close 0 0");
        }
    }
    EXPECT_EQ(written, hex_of(joined_writes(sim.device(0))));
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(read_seen);
    EXPECT_TRUE(status_with_byte);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), "close");
}

// Without QUORVEX_USB_TRACE nothing is recorded.
TEST(UsbTrace, OffWithoutTheVariable) {
    const std::string usb = temp_file("usb_trace_off.txt");
    {
        Environment env;
        env.set("QUORVEX_USB_TRACE", usb.c_str());
        SimCards sim("Quorvex_E_SN00218_M2");
        ASSERT_EQ(Quorvex_GetNumCards(), 1);
    }
    const std::size_t before = lines_of(usb).size();
    ASSERT_GT(before, 0u);
    Environment env;
    env.set("QUORVEX_USB_TRACE", nullptr);
    SimCards sim("Quorvex_E_SN00218_M2");
    ASSERT_EQ(Quorvex_GetNumCards(), 1);
    ASSERT_EQ(Quorvex_Open(1), 0);
    ASSERT_EQ(Quorvex_Close(1), 0);
    EXPECT_EQ(lines_of(usb).size(), before);
}

}  // namespace
}  // namespace qvx::test
