// What a user sees after a failed first contact with a card through libftdi1: the backend's own
// diagnostic reaches every front end's report of a failed open, names the remedy that holds, and
// goes away once the obstacle is gone.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <string>

#include "cards/driver_status.h"
#include "d2xx/d2xx.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"
#include "sim_cards.h"
#include "tests/usb_standin/usb_standin.h"

namespace qvx::test {
namespace {

// A failed Quorvex_Open is reported with what libftdi1 saw, by the report every front end uses
// (command files, the socket, quorvex-cmd's log); a successful open leaves nothing to say.
TEST(FirstContact, FailedOpenReportCarriesTheBackendsDiagnostic) {
    struct Case {
        const char* name;
        void (*fault)(usb_standin::Faults&);
        std::int32_t status;
        const char* says;
        const char* never;
    };
    const Case cases[] = {
        {"permission", [](usb_standin::Faults& f) { f.claim_error = LIBUSB_ERROR_ACCESS; }, 3,
         "/dev/bus/usb/001/002 (permission denied)", "ftdi_sio"},
        {"another program", [](usb_standin::Faults& f) { f.claim_error = LIBUSB_ERROR_BUSY; }, 3,
         "another program holds the USB device /dev/bus/usb/001/002", "udev"},
        // The udev rule only sets permissions; a driver that stays bound needs the blacklist.
        {"kernel driver",
         [](usb_standin::Faults& f) {
             f.kernel_driver = true;
             f.detach_error = LIBUSB_ERROR_OTHER;
         },
         3, "\"blacklist ftdi_sio\" in /etc/modprobe.d/", "udev rule"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCards sim("Quorvex_E_SN00218_M2");
        c.fault(usb_standin::faults(0));
        ASSERT_EQ(Quorvex_GetNumCards(), 1);
        const std::int32_t status = Quorvex_Open(1);
        ASSERT_EQ(status, c.status);
        const std::string text = cards::DriverReport{"Quorvex_Open", status, {}}.text();
        EXPECT_EQ(text.rfind("Quorvex_Open returned 3 (FT_DEVICE_NOT_OPENED): libftdi1: ", 0), 0u)
            << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find(c.never), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_FALSE(sim.device(0).is_open());

        // The obstacle gone, the card opens and the report of another call carries nothing more.
        usb_standin::faults(0) = {};
        ASSERT_EQ(Quorvex_Open(1), 0);
        EXPECT_EQ(cards::open_failure_diagnostic(0), "");
        EXPECT_EQ((cards::DriverReport{"Quorvex_Run", 4, {}}.text()),
                  "Quorvex_Run returned 4 (FT_IO_ERROR)");
        EXPECT_EQ(Quorvex_Close(1), 0);
    }
}

// A permission hint found while the list was read goes once the node may be opened: the next
// look at the bus finds nothing in the way.
TEST(FirstContact, PermissionHintOfAnEarlierListingGoesWhenItNoLongerHolds) {
    SimCards sim("Quorvex_E_SN00218_M2");
    usb_standin::faults(0).open_error = LIBUSB_ERROR_ACCESS;
    EXPECT_EQ(Quorvex_GetNumCards(), 0);  // strings unreadable: no card description to match
    EXPECT_NE(usb_diagnostic().find("permission denied"), std::string::npos) << usb_diagnostic();

    usb_standin::faults(0).open_error = 0;
    EXPECT_EQ(Quorvex_GetNumCards(), 1);
    EXPECT_EQ(usb_diagnostic(), "");
    // A card number the driver refuses before it looks at the bus reports nothing of the bus.
    usb_standin::faults(0).open_error = LIBUSB_ERROR_ACCESS;
    EXPECT_EQ(Quorvex_GetNumCards(), 0);
    EXPECT_EQ((cards::DriverReport{"Quorvex_Open", Quorvex_Open(11), {}}.text()),
              "Quorvex_Open returned 102 (card number outside 1 to 10)");
}

}  // namespace
}  // namespace qvx::test
