// The manual's troubleshooting table shows every hint line the memo and the USB backend can give,
// word for word, for the device /dev/bus/usb/001/005: a hint reworded in the code and not in the
// manual fails.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/first_contact.h"
#include "d2xx/usb_status.h"

namespace {

constexpr const char* kDevice = "/dev/bus/usb/001/005";

// A machine with the kernel's serial driver loaded and one bridge this user may not open.
class UnkindHost final : public app::UsbHost {
  public:
    bool ftdi_sio_loaded() const override { return true; }
    std::vector<std::string> inaccessible_bridge_nodes() const override { return {kDevice}; }
};

TEST(TroubleshootingTable, HoldsEveryHintLine) {
    std::ifstream in(std::string(QVX_SOURCE_DIR) + "/docs/real-cards.md");
    ASSERT_TRUE(in);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<std::string> lines;
    const UnkindHost host;
    for (const auto library : {app::UsbLibrary::Vendor, app::UsbLibrary::Libftdi}) {
        for (const std::string& line : app::open_failure_hints(3, false, library, host))
            lines.push_back(line);
    }
    for (const std::string& line : app::no_card_hints(host)) lines.push_back(line);
    using d2xx::usb::Hint;
    for (const Hint hint : {Hint::Permission, Hint::KernelDriver, Hint::Busy, Hint::OpenHere})
        lines.push_back(d2xx::usb::hint_text(hint, kDevice));

    ASSERT_GE(lines.size(), 7u);
    for (const std::string& line : lines) {
        const std::string shown = "`" + line + "`";
        EXPECT_NE(page.find(shown), std::string::npos) << "not in the table: " << shown;
    }
}

}  // namespace
