// The D2XX dispatch: the run-time loaded library (tested by loading the simulator's shared
// library), a missing library, and the simulator's call trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "sim/simulator.h"
#include "test_environment.h"

namespace {

using qvx::test::Environment;

// Drives the card API through three ways of serving the D2XX calls: a library loaded at run time,
// a library that cannot be used, and the in-process simulator. The tests put their choice into
// environment variables through Environment and then call d2xx::reload(), so the variables must be
// set first. The chosen backend, the driver's card state and the in-process simulator outlive a
// test, which is why a test sets up what it relies on. The helper turns the trace file into lines,
// so a whole call sequence is compared at once; a missing file gives an empty list.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(D2xxBackend, VendorBackendLoadsALibraryAtRunTime) {
    Environment env;
    env.set("QUORVEX_D2XX_LIBRARY", QVX_SIM_LIBRARY_PATH);
    // The foreign device at index 0 takes no card number, so cards 1 and 2 are devices 1 and 2.
    // The text after @ comes back as the serial number.
    env.set("QUORVEX_SIM", "Other_Device,Quorvex_E_SN00218_M2@FTX1,Quorvex_Z_ThrxB_SN0316_M16");
    env.set("QUORVEX_SIM_TRACE", nullptr);
    sim::Simulator::instance().configure("");
    d2xx::reload();
    qvx::reset_state();
    ASSERT_EQ(d2xx::backend(), d2xx::Backend::Vendor);
    EXPECT_EQ(d2xx::diagnostic(), "");

    EXPECT_EQ(Quorvex_GetNumCards(), 2);
    FT_Device_Info_Node details{};
    ASSERT_EQ(Quorvex_GetCardDetails(1, &details), 0);
    EXPECT_STREQ(details.Description, "Quorvex_E_SN00218_M2");
    EXPECT_STREQ(details.SerialNumber, "FTX1");
    // The digits are read as decimal despite the leading zero: SN0316 gives 316, where octal would
    // give 206.
    EXPECT_EQ(Qvx_SerNum(2), 316);
    ASSERT_EQ(Quorvex_Open(2), 0);
    EXPECT_TRUE(qvx::card_state(2).is_thrx);
    EXPECT_EQ(Quorvex_Write_Reg(2, 3, 0x0C000100), 0);
    EXPECT_EQ(Quorvex_Reset_FPGA(2), 0);
    // Starts at 1 so that the 0 expected below must have been written by the read.
    std::uint32_t value = 1;
    EXPECT_EQ(Quorvex_Read_Reg(2, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Quorvex_Close(2), 0);
    // The library's simulator is its own: the in-process one saw nothing of this.
    EXPECT_EQ(sim::Simulator::instance().device_count(), 0u);
}

TEST(D2xxBackend, MissingLibraryGivesNoCardsAndADiagnostic) {
    Environment env;
    env.set("QUORVEX_D2XX_LIBRARY", "/nonexistent/libftd2xx.so");
    d2xx::reload();
    qvx::reset_state();
    EXPECT_EQ(d2xx::backend(), d2xx::Backend::Unavailable);
    EXPECT_EQ(Quorvex_GetNumCards(), 0);
    EXPECT_EQ(Quorvex_Open(1), QVX_NO_CARD_FOUND);
    EXPECT_EQ(Qvx_SerNum(1), QVX_SERNUM_ERROR);
    const std::string line = d2xx::diagnostic();
    EXPECT_NE(line.find("/nonexistent/libftd2xx.so"), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(D2xxBackend, LibraryWithoutTheEntryPointsIsRefused) {
    Environment env;
    // The C math library loads but exports no FT_ functions, so the refusal comes from the symbol
    // lookup and not from opening the file.
    env.set("QUORVEX_D2XX_LIBRARY", "libm.so.6");
    d2xx::reload();
    EXPECT_EQ(d2xx::backend(), d2xx::Backend::Unavailable);
    EXPECT_NE(d2xx::diagnostic().find("FT_CreateDeviceInfoList"), std::string::npos);
    EXPECT_EQ(Quorvex_GetNumCards(), 0);
}

TEST(D2xxBackend, SimulatorChosenByEnvironmentWritesTheTrace) {
    const auto trace = std::filesystem::temp_directory_path() / "qvx_trace_test.txt";
    std::filesystem::remove(trace);
    Environment env;
    env.set("QUORVEX_D2XX_LIBRARY", nullptr);
    env.set("QUORVEX_SIM", "Plain_Device,Quorvex_E_SN00218_M2");
    env.set("QUORVEX_SIM_TRACE", trace.c_str());
    d2xx::reload();
    qvx::reset_state();
    ASSERT_EQ(d2xx::backend(), d2xx::Backend::Simulator);

    ASSERT_EQ(Quorvex_GetNumCards(), 1);
    ASSERT_EQ(Quorvex_Open(1), 0);
    // The refused second open shows in the trace as "open 1 3", with no timeouts call after it.
    EXPECT_EQ(Quorvex_Open(1), static_cast<int>(d2xx::FT_DEVICE_NOT_OPENED));
    Quorvex_Write_Reg(1, 0, 0x12345678);
    Quorvex_Write_Reg(1, 3, 0x0C000100);
    Quorvex_PWR_DWN(1);
    const std::uint8_t status_byte = 0x33;
    // The simulator counts devices from 0 and includes Plain_Device, so device(1) is card 1.
    sim::Simulator::instance().device(1).queue_to_host({&status_byte, 1});
    std::uint32_t value = 0;
    Quorvex_Read_Reg(1, &value);
    EXPECT_EQ(value, 0x33u);
    // A write the bridge takes in part shows the bytes the card got; nothing follows it.
    sim::Simulator::instance().device(1).shorten_write(3);
    // The frame starts 00 00 00 07, so three accepted bytes trace as 000000. The bridge itself
    // reports status 0; the driver turns the short count into FT_IO_ERROR.
    EXPECT_EQ(Quorvex_Write_Reg(1, 7, 1), static_cast<int>(d2xx::FT_IO_ERROR));
    EXPECT_EQ(Quorvex_Write_Reg(1, 7, 2), static_cast<int>(d2xx::FT_IO_ERROR));
    // A program on simulated cards keeps no record of the calls (it may run for days); the
    // trace file is the record it asked for.
    EXPECT_TRUE(sim::Simulator::instance().device(1).log().empty());
    EXPECT_TRUE(sim::Simulator::instance().device(1).writes().empty());
    Quorvex_Close(1);

    // Numbers are hexadecimal (3e8 is 1000, 4e20 is 20000) and the status comes last. Data is in
    // wire order: 0x12345678 goes out as 78563412, and a write to register 3 puts 00000003 before
    // its value.
    const std::vector<std::string> expected = {
        "open 1 0",
        "timeouts 1 3e8 4e20 0",
        "open 1 3",
        "write 1 78563412 0",
        "write 1 000000030001000c 0",
        "bitmode 1 f0 20 0",
        "bitmode 1 ff 40 0",
        "read 1 1 33 0",
        "write 1 000000 0",
        "close 1 0",
    };
    EXPECT_EQ(lines_of(trace), expected);
    sim::Simulator::instance().set_trace_path("");
    std::filesystem::remove(trace);
}

}  // namespace
