// Help for the first contact with real cards on Linux: when a card cannot be opened or found, the
// memo says what on this machine is in the way (the kernel's serial driver holding the bridge, or
// device nodes this user may not open) and how to fix it. The driver's statuses stay as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

// What the machine says about the cards' USB bridges (FTDI FT232H, USB ID 0403:6014).
class UsbHost {
  public:
    virtual ~UsbHost() = default;
    // The kernel's ftdi_sio driver is loaded; it claims the bridges before the D2XX library can.
    virtual bool ftdi_sio_loaded() const = 0;
    // Device nodes of attached bridges that this user cannot open for reading and writing.
    virtual std::vector<std::string> inaccessible_bridge_nodes() const = 0;
};

// The machine itself, read from sysfs and the USB device nodes.
class SystemUsbHost final : public UsbHost {
  public:
    // can_open tells whether this user may open a node for reading and writing.
    using NodeCheck = std::function<bool(const std::filesystem::path&)>;
    explicit SystemUsbHost(std::filesystem::path sys_root = "/sys",
                           std::filesystem::path usb_nodes = "/dev/bus/usb",
                           NodeCheck can_open = {});
    bool ftdi_sio_loaded() const override;
    std::vector<std::string> inaccessible_bridge_nodes() const override;

  private:
    std::filesystem::path sys_root_;
    std::filesystem::path usb_nodes_;
    NodeCheck can_open_;
};

// The host in use: the machine unless another one was installed.
const UsbHost& usb_host();
// Installs a host and returns the one it replaces; nullptr brings the machine back.
std::unique_ptr<UsbHost> install_usb_host(std::unique_ptr<UsbHost> host);

// Device nodes of the bridges that sysfs lists, "<usb_nodes>/BBB/DDD", in sysfs order.
std::vector<std::string> bridge_nodes(const std::filesystem::path& sys_root,
                                      const std::filesystem::path& usb_nodes);

// The library that reaches the bridges. The vendor's D2XX library (and the simulator, which
// stands in for it) cannot open a bridge the kernel's ftdi_sio driver holds; libftdi1 detaches
// that driver by itself and says so in its own diagnostic when it cannot.
enum class UsbLibrary { Vendor, Libftdi };

// Lines for the memo after an open failed with status; open_here tells that this program holds
// the card open already (then the failure has nothing to do with the machine).
std::vector<std::string> open_failure_hints(std::int32_t status, bool open_here, UsbLibrary library,
                                            const UsbHost& host);
// Lines for the memo when no card was found.
std::vector<std::string> no_card_hints(const UsbHost& host);

}  // namespace app
