// The machine checks behind the first-contact hints, on a made-up sysfs tree, and the hint lines.
#include "app/first_contact.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test its own directory tree shaped like sysfs, so the checks read made-up devices and
// not those of the machine running the tests. The device nodes are only path names under root_ and
// are not created.
class FakeSysfs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random number and the test name keep tests that run at the same time out of each
        // other's directories.
        root_ = fs::temp_directory_path() /
                ("qvx_sysfs_" + std::to_string(std::random_device{}()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Only the empty device directory exists at first. The module directory is left out, which
        // stands for a driver that is not loaded.
        fs::create_directories(root_ / "sys" / "bus" / "usb" / "devices");
    }
    void TearDown() override { fs::remove_all(root_); }

    // A USB device directory with its identification and address files.
    void device(const std::string& name, const std::string& vendor, const std::string& product,
                int bus, int number) {
        const fs::path dir = root_ / "sys" / "bus" / "usb" / "devices" / name;
        fs::create_directories(dir);
        // The files end in a line feed, as in real sysfs, so the code under test has to cope with
        // it when it reads them.
        std::ofstream(dir / "idVendor") << vendor << "\n";
        std::ofstream(dir / "idProduct") << product << "\n";
        std::ofstream(dir / "busnum") << bus << "\n";
        std::ofstream(dir / "devnum") << number << "\n";
    }
    fs::path sys() const { return root_ / "sys"; }
    // The expected path of a device node, where name is the bus and device number in three digits
    // each, such as 001/005.
    std::string node(const char* name) const { return (root_ / "usb" / name).string(); }

    fs::path root_;
};

TEST_F(FakeSysfs, BridgeNodesAreTheFt232hDevicesOnly) {
    // Created before the device on bus 1 but expected after it, so the result must be ordered by
    // path. Bus 2 and device 12 become 002/012.
    device("2-1", "0403", "6014", 2, 12);
    device("1-1", "0403", "6014", 1, 5);
    device("1-2", "0403", "6001", 1, 6);                                    // another FTDI chip
    device("usb1", "1d6b", "0002", 1, 1);                                   // root hub
    fs::create_directories(sys() / "bus" / "usb" / "devices" / "1-1:1.0");  // an interface
    EXPECT_EQ(app::bridge_nodes(sys(), root_ / "usb"),
              (std::vector<std::string>{node("001/005"), node("002/012")}));
    // A tree that does not exist gives an empty list and no exception.
    EXPECT_TRUE(app::bridge_nodes(root_ / "nothing", root_ / "usb").empty());
}

TEST_F(FakeSysfs, FtdiSioIsLoadedWhenItsModuleDirectoryExists) {
    // The host is made before the module directory exists and is asked again afterwards, so the
    // answer must come from the file system at each call and not from construction.
    const app::SystemUsbHost host(sys(), root_ / "usb");
    EXPECT_FALSE(host.ftdi_sio_loaded());
    fs::create_directories(sys() / "module" / "ftdi_sio");
    EXPECT_TRUE(host.ftdi_sio_loaded());
}

TEST_F(FakeSysfs, InaccessibleNodesAreThoseTheCheckRefuses) {
    device("1-1", "0403", "6014", 1, 5);
    device("1-3", "0403", "6014", 1, 9);
    const std::string refused = node("001/009");
    // The third argument replaces the real access check and returns true for a node that may be
    // opened. Here it refuses one of the two bridges, and only that one may be listed.
    const app::SystemUsbHost host(sys(), root_ / "usb",
                                  [&](const fs::path& path) { return path.string() != refused; });
    EXPECT_EQ(host.inaccessible_bridge_nodes(), std::vector<std::string>{refused});
    // With the real check, nodes that do not exist are no permission problem.
    const app::SystemUsbHost machine(sys(), root_ / "usb");
    EXPECT_TRUE(machine.inaccessible_bridge_nodes().empty());
}

struct Host final : app::UsbHost {
    bool ftdi_sio_loaded() const override { return ftdi_sio; }
    std::vector<std::string> inaccessible_bridge_nodes() const override { return nodes; }
    bool ftdi_sio = false;
    std::vector<std::string> nodes;
};

TEST(FirstContactHints, OpenFailureHints) {
    const std::string ftdi_sio_start = "The kernel's ftdi_sio driver is loaded";
    using app::UsbLibrary;
    // The inputs of one open attempt, with the beginning of each expected hint in order. An empty
    // starts means that no hint may appear.
    struct Case {
        std::int32_t status;
        bool open_here;
        UsbLibrary library;
        bool ftdi_sio;
        std::vector<std::string> nodes;
        std::vector<std::string> starts;
    };
    // Only status 3 on a card not held by this program leads to hints. Several refused nodes share
    // one line, separated by commas, and the driver hint comes before the permission hint when
    // both apply.
    const Case cases[] = {
        {3, false, UsbLibrary::Vendor, true, {}, {ftdi_sio_start}},
        {3,
         false,
         UsbLibrary::Vendor,
         false,
         {"/dev/bus/usb/001/005", "/dev/bus/usb/001/006"},
         {"This user may not open the USB device /dev/bus/usb/001/005, /dev/bus/usb/001/006 of"}},
        {3,
         false,
         UsbLibrary::Vendor,
         true,
         {"/n"},
         {ftdi_sio_start, "This user may not open the USB device /n "}},
        // libftdi1 detaches the driver itself: a loaded module is no hint there.
        {3, false, UsbLibrary::Libftdi, true, {}, {}},
        {3,
         false,
         UsbLibrary::Libftdi,
         true,
         {"/n"},
         {"This user may not open the USB device /n "}},
        {3, false, UsbLibrary::Vendor, false, {}, {}},
        {3, true, UsbLibrary::Vendor, true, {"/n"}, {}},   // held open by this program already
        {2, false, UsbLibrary::Vendor, true, {"/n"}, {}},  // not found: no bridge there at all
        {101, false, UsbLibrary::Vendor, true, {"/n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.open_here ? " open here" : "") +
                     (c.library == UsbLibrary::Libftdi ? " libftdi1" : ""));
        Host host;
        host.ftdi_sio = c.ftdi_sio;
        host.nodes = c.nodes;
        const auto lines = app::open_failure_hints(c.status, c.open_here, c.library, host);
        // Stops here on a different count, because the loop below indexes both lists together.
        ASSERT_EQ(lines.size(), c.starts.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // rfind with position 0 can match only at the very start, which makes this a prefix
            // test.
            EXPECT_EQ(lines[i].rfind(c.starts[i], 0), 0u) << lines[i];
            // A hint has to stay a single line, since callers treat each entry as one line of
            // output.
            EXPECT_EQ(lines[i].find('\n'), std::string::npos);
        }
    }
    // The remedy that keeps the driver off the bridge, not the udev rule (permissions only).
    Host host;
    host.ftdi_sio = true;
    const auto lines = app::open_failure_hints(3, false, UsbLibrary::Vendor, host);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("blacklist ftdi_sio"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("udev"), std::string::npos) << lines[0];
}

TEST(FirstContactHints, NoCardHintsNameOnlyInaccessibleBridges) {
    Host host;
    // A loaded driver alone gives no hint when no card is found. It stays set for the second call,
    // where the refused node must still produce exactly one line.
    host.ftdi_sio = true;
    EXPECT_TRUE(app::no_card_hints(host).empty());
    host.nodes = {"/dev/bus/usb/003/004"};
    const auto lines = app::no_card_hints(host);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/dev/bus/usb/003/004"), std::string::npos);
    EXPECT_NE(lines[0].find("udev rule"), std::string::npos);
}

}  // namespace
