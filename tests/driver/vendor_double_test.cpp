// The driver against a stand-in for the vendor library, loaded at run time like the real one. Its
// entry points return 32-bit statuses with the upper half of the return register non-zero: the
// driver must read FT_OK and every error code through each call it makes. It can also cut a
// write short.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/registers.h"
#include "driver/timing.h"
#include "driver/usb_transport.h"
#include "sim/simulator.h"
#include "test_environment.h"
#include "tests/d2xx_double/d2xx_double.h"

namespace qvx::test {
namespace {

// Drives the public driver calls through the vendor back end and checks what they return against
// both the driver's shadows and the registers held by the double. The fixture loads the library,
// fetches its control functions by name and puts both sides back to a known state. A test then
// opens the card, arms a fault through a control function and makes one driver call, which must
// report it. Library and driver state outlive a single case, so tables of cases call fresh()
// before each one.
constexpr unsigned kCardDevice = 1;  // the card is the second device of the list

template <typename Function>
Function control(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    // ADD_FAILURE records the failure without returning, because the fatal ASSERT macros can't be
    // used in a function that returns a value. The null pointer is still handed back.
    if (symbol == nullptr) ADD_FAILURE() << "missing " << name;
    return reinterpret_cast<Function>(symbol);
}

class VendorDouble : public ::testing::Test {
  public:
    void SetUp() override {
        env_.set("QUORVEX_D2XX_LIBRARY", QVX_D2XX_DOUBLE_PATH);
        // The double counts devices from 0 and the driver counts cards from 1. Other_Device is
        // device 0 and is not counted as a card, so the Quorvex entry is device 1 and also card 1.
        env_.set("QUORVEX_SIM", "Other_Device,Quorvex_E_SN00218_M2@FTX1");
        env_.set("QUORVEX_SIM_TRACE", nullptr);
        d2xx::reload();
        // Must hold before going on: with any other back end, faults armed in the double would
        // never reach the driver's calls.
        ASSERT_EQ(d2xx::backend(), d2xx::Backend::Vendor) << d2xx::diagnostic();
        // The same library the dispatch loaded (same path, same handle).
        library_ = dlopen(QVX_D2XX_DOUBLE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr);
        reset_ = control<qvx_double_reset_t>(library_, "qvx_double_reset");
        fail_next_ = control<qvx_double_fail_next_t>(library_, "qvx_double_fail_next");
        fail_enumeration_ =
            control<qvx_double_fail_enumeration_t>(library_, "qvx_double_fail_enumeration");
        shorten_write_ = control<qvx_double_shorten_write_t>(library_, "qvx_double_shorten_write");
        queue_byte_ = control<qvx_double_queue_byte_t>(library_, "qvx_double_queue_byte");
        card_register_ = control<qvx_double_card_register_t>(library_, "qvx_double_card_register");
        timeouts_ = control<qvx_double_timeouts_t>(library_, "qvx_double_timeouts");
        fresh();
        // Waits in the driver return at once, so the many open and initialize rounds cost no real
        // time.
        set_sleep_function([](unsigned) {});
    }
    void TearDown() override {
        set_sleep_function({});
        // Gives back only the reference SetUp took. TearDown also runs when an assertion stopped
        // SetUp early, hence the null check.
        if (library_) dlclose(library_);
    }

    // Devices closed, no faults, driver state as at load.
    void fresh() {
        // Both sides are reset together; clearing just one would leave the library and the driver
        // disagreeing on whether the card is open.
        reset_();
        reset_state();
    }
    // A failed ASSERT in here leaves only this helper, not the test that called it.
    void open_card() {
        ASSERT_EQ(Quorvex_GetNumCards(), 1);
        ASSERT_EQ(Quorvex_Open(1), 0);
    }
    // Arms a single failure on the card's device after letting skip calls of that operation pass.
    // With skip = 1 the first call succeeds and the second returns status.
    void fail_next(sim::Op op, std::uint32_t status, unsigned skip = 0) {
        fail_next_(kCardDevice, static_cast<int>(op), status, 1, skip);
    }

    Environment env_;
    void* library_ = nullptr;
    // The control pointers point into library_ and are valid only while it stays loaded.
    qvx_double_reset_t reset_ = nullptr;
    qvx_double_fail_next_t fail_next_ = nullptr;
    qvx_double_fail_enumeration_t fail_enumeration_ = nullptr;
    qvx_double_shorten_write_t shorten_write_ = nullptr;
    qvx_double_queue_byte_t queue_byte_ = nullptr;
    qvx_double_card_register_t card_register_ = nullptr;
    qvx_double_timeouts_t timeouts_ = nullptr;
};

TEST_F(VendorDouble, EveryCallReadsOkDespiteTheUpperHalf) {
    EXPECT_EQ(Quorvex_GetNumCards(), 1);
    FT_Device_Info_Node details{};
    ASSERT_EQ(Quorvex_GetCardDetails(1, &details), 0);
    EXPECT_STREQ(details.Description, "Quorvex_E_SN00218_M2");
    // The number comes from the SN00218 part of the description, without its leading zeros.
    EXPECT_EQ(Qvx_SerNum(1), 218);

    ASSERT_EQ(Quorvex_Open(1), 0);
    std::uint32_t read_ms = 0, write_ms = 0;
    timeouts_(kCardDevice, &read_ms, &write_ms);
    EXPECT_EQ(read_ms, kReadTimeoutMs);
    EXPECT_EQ(write_ms, kWriteTimeoutMs);

    EXPECT_EQ(Quorvex_Reset_FPGA(1), 0);
    EXPECT_EQ(Quorvex_Write_Reg(1, Mrk2_Reg, 0x1234), 0);
    // The shadow is the driver's own copy and the next check reads the card's side, so a write
    // that updates only one of them is caught.
    EXPECT_EQ(card_state(1).reg_shadow[Mrk2_Reg], 0x1234u);
    EXPECT_EQ(card_register_(kCardDevice, Mrk2_Reg), 0x1234u);
    EXPECT_EQ(Quorvex_Initialize(1), 0);
    EXPECT_EQ(Quorvex_SetClkRate(1, 2.5e9), 2.5e9);
    const std::vector<std::uint16_t> samples(1024, 3000);
    EXPECT_EQ(Quorvex_CreateSingleSegment(1, 1, 1024, 1, 2047, 2047, samples.data(), 1), 0);

    // Starting at 9 makes the zero expected in rx prove that the call stored it.
    std::uint32_t rx = 9, tx = 9, event = 9;
    EXPECT_EQ(Quorvex_GetStatus(1, &rx, &tx, &event), 0);
    EXPECT_EQ(rx, 0u);
    // Queued only now, since the status check above needs an empty receive queue.
    queue_byte_(kCardDevice, 0x5A);
    std::uint32_t value = 0;
    EXPECT_EQ(Quorvex_Read_Reg(1, &value), 0);
    EXPECT_EQ(value, 0x5Au);
    EXPECT_EQ(Quorvex_PWR_DWN(1), 0);
    EXPECT_EQ(Quorvex_Close(1), 0);
}

// Each D2XX call the driver makes, failed once, surfaces as that exact status.
TEST_F(VendorDouble, EveryErrorCodeIsReadAsItIs) {
    struct Case {
        const char* call;
        // False for calls that Quorvex_Open makes itself: there the card must still be closed when
        // the fault is armed.
        bool open_first;
        std::function<void(VendorDouble&, std::uint32_t)> arm;
        std::function<std::int32_t()> run;
    };
    const std::vector<Case> cases = {
        {"FT_CreateDeviceInfoList", false,
         [](VendorDouble& t, std::uint32_t s) { t.fail_enumeration_(s); },
         [] { return Quorvex_Open(1); }},
        // The enumeration inside reads every device's details first.
        {"FT_GetDeviceInfoDetail", true,
         [](VendorDouble& t, std::uint32_t s) { t.fail_next(sim::Op::GetDeviceInfoDetail, s, 1); },
         [] {
             FT_Device_Info_Node details{};
             return Quorvex_GetCardDetails(1, &details);
         }},
        {"FT_Open", false, [](VendorDouble& t, std::uint32_t s) { t.fail_next(sim::Op::Open, s); },
         [] { return Quorvex_Open(1); }},
        {"FT_SetTimeouts", false,
         [](VendorDouble& t, std::uint32_t s) { t.fail_next(sim::Op::SetTimeouts, s); },
         [] { return Quorvex_Open(1); }},
        {"FT_Close", true, [](VendorDouble& t, std::uint32_t s) { t.fail_next(sim::Op::Close, s); },
         [] { return Quorvex_Close(1); }},
        {"FT_SetBitMode", true,
         [](VendorDouble& t, std::uint32_t s) { t.fail_next(sim::Op::SetBitMode, s); },
         [] { return Quorvex_PWR_DWN(1); }},
        {"FT_Write", true, [](VendorDouble& t, std::uint32_t s) { t.fail_next(sim::Op::Write, s); },
         [] { return Quorvex_Write_Reg(1, Mrk2_Reg, 5); }},
        {"FT_GetStatus", true,
         [](VendorDouble& t, std::uint32_t s) { t.fail_next(sim::Op::GetStatus, s); },
         [] {
             std::uint32_t rx = 0, tx = 0, event = 0;
             return Quorvex_GetStatus(1, &rx, &tx, &event);
         }},
        {"FT_Read", true,
         [](VendorDouble& t, std::uint32_t s) {
             // Gives the driver a byte to fetch, so the failure comes from FT_Read and not from an
             // empty queue.
             t.queue_byte_(kCardDevice, 0x77);
             t.fail_next(sim::Op::Read, s);
         },
         [] {
             std::uint32_t value = 0;
             return Quorvex_Read_Reg(1, &value);
         }},
    };
    for (const Case& c : cases) {
        for (std::uint32_t status = d2xx::FT_INVALID_HANDLE; status <= d2xx::FT_OTHER_ERROR;
             ++status) {
            SCOPED_TRACE(std::string(c.call) + " failing with " + std::to_string(status));
            fresh();
            if (c.open_first) {
                open_card();
            } else {
                ASSERT_EQ(Quorvex_GetNumCards(), 1);
            }
            // Armed after the card is opened or counted, so those preparatory calls cannot use up
            // the one failure.
            c.arm(*this, status);
            EXPECT_EQ(c.run(), static_cast<std::int32_t>(status));
        }
    }
}

TEST_F(VendorDouble, FailedTimeoutSettingClosesTheBridgeAgain) {
    ASSERT_EQ(Quorvex_GetNumCards(), 1);
    // FT_Open has already succeeded when this fails, so the driver holds a handle it must give
    // back.
    fail_next(sim::Op::SetTimeouts, d2xx::FT_IO_ERROR);
    EXPECT_EQ(Quorvex_Open(1), static_cast<int>(d2xx::FT_IO_ERROR));
    EXPECT_EQ(Quorvex_Write_Reg(1, Mrk2_Reg, 5), QVX_CARD_NOT_OPEN);
    // Had the handle been kept open in the library, this would be FT_DEVICE_NOT_OPENED.
    EXPECT_EQ(Quorvex_Open(1), 0);
}

// A write cut short by the library is a failure, whichever operation it belongs to, and the
// shadows keep what the card holds.
TEST_F(VendorDouble, ShortWritesFailAndKeepTheShadows) {
    const std::vector<std::uint16_t> samples(1024, 3000);
    struct Case {
        const char* operation;
        // Hides the differing conventions: the register write and download return 0 on success,
        // the clock setting returns 0.0 on failure.
        std::function<bool()> succeeded;
    };
    const std::vector<Case> cases = {
        {"register write", [] { return Quorvex_Write_Reg(1, Mrk2_Reg, 0x99) == 0; }},
        {"clock setting", [] { return Quorvex_SetClkRate(1, 1.5e9) != 0.0; }},
        {"download",
         [&] {
             return Quorvex_CreateSingleSegment(1, 1, 1024, 1, 2047, 2047, samples.data(), 1) == 0;
         }},
    };
    for (const Case& c : cases) {
        // A register header and its value take 4 bytes each: 0 takes nothing, 1 and 3 stop inside
        // the header, and 7 lacks just the last byte.
        for (const unsigned keep : {0u, 1u, 3u, 7u}) {
            SCOPED_TRACE(std::string(c.operation) + ", " + std::to_string(keep) + " bytes taken");
            fresh();
            open_card();
            ASSERT_EQ(Quorvex_Initialize(1), 0);
            // The clock case later asks for 1.5e9, a different rate, so a synthesizer shadow
            // updated too early would show.
            ASSERT_EQ(Quorvex_SetClkRate(1, 2.5e9), 2.5e9);
            // Snapshots are taken before the short write is armed, so setup runs with whole
            // writes.
            const auto regs = card_state(1).reg_shadow;
            const auto synth = card_state(1).synth_shadow;

            shorten_write_(kCardDevice, keep, 0);
            EXPECT_FALSE(c.succeeded());
            EXPECT_EQ(card_state(1).reg_shadow, regs);
            EXPECT_EQ(card_state(1).synth_shadow, synth);
            // Looks at the card itself: matching shadows alone would not show that a partial write
            // had changed a register.
            for (unsigned r = Cmd_Reg; r <= Trig_Rate_Reg; ++r) {
                EXPECT_EQ(card_register_(kCardDevice, r), regs[r]) << "register " << r;
            }
        }
    }
}

}  // namespace
}  // namespace qvx::test
