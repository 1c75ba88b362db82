/*
 * Turns a failed open or an empty card search into advice for the memo. bridge_nodes() finds the
 * bridges in sysfs and derives their device nodes, SystemUsbHost keeps the nodes this user cannot
 * open, and the hint functions word the result. The hints take the host as a parameter, so they
 * work the same with an installed replacement.
 */
#include "app/first_contact.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace app {
namespace {

namespace fs = std::filesystem;

// FT_DEVICE_NOT_OPENED, which Quorvex_Open passes on when the bridge is there but cannot be opened.
constexpr std::int32_t kDeviceNotOpened = 3;

// Kept as text because sysfs gives the IDs as four hexadecimal digits without a prefix, and they
// are compared as strings.
constexpr const char* kBridgeVendor = "0403";
constexpr const char* kBridgeProduct = "6014";

// First line of a small sysfs attribute file, "" when it cannot be read.
std::string attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool may_open(const fs::path& node) {
    if (::access(node.c_str(), R_OK | W_OK) == 0) return true;
    // errno is meaningful only because access() has just failed; no other call may come between.
    return errno == ENOENT;  // a node that is gone is not a permission problem
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string permission_line(const std::vector<std::string>& nodes) {
    return "This user may not open the USB device " + joined(nodes) +
           " of a card: install the udev rule shipped with the package (group plugdev), add the "
           "user to the plugdev group, log in again and re-plug the card.";
}

std::unique_ptr<UsbHost>& installed() {
    // Null stands for the machine itself, which usb_host() then supplies.
    static std::unique_ptr<UsbHost> host;
    return host;
}

}  // namespace

// An empty can_open is replaced by the access() check, so can_open_ is callable whenever the
// constructor was given no check.
SystemUsbHost::SystemUsbHost(fs::path sys_root, fs::path usb_nodes, NodeCheck can_open)
    : sys_root_(std::move(sys_root)),
      usb_nodes_(std::move(usb_nodes)),
      can_open_(can_open ? std::move(can_open) : NodeCheck(may_open)) {}

bool SystemUsbHost::ftdi_sio_loaded() const {
    // The error_code overload reports an unreadable path as false instead of throwing.
    std::error_code error;
    return fs::exists(sys_root_ / "module" / "ftdi_sio", error);
}

std::vector<std::string> SystemUsbHost::inaccessible_bridge_nodes() const {
    std::vector<std::string> nodes = bridge_nodes(sys_root_, usb_nodes_);
    // Drops the nodes that can be opened; what remains is the list of problem nodes.
    std::erase_if(nodes, [this](const std::string& node) { return can_open_(node); });
    return nodes;
}

std::vector<std::string> bridge_nodes(const fs::path& sys_root, const fs::path& usb_nodes) {
    std::vector<std::string> nodes;
    std::error_code error;
    fs::directory_iterator devices(sys_root / "bus" / "usb" / "devices", error);
    // Without a readable sysfs tree the answer is an empty list, which leads to no permission
    // hint.
    if (error) return nodes;
    std::vector<fs::path> entries;
    for (const auto& entry : devices) entries.push_back(entry.path());
    // Directory iteration has no defined order; sorting keeps the memo text stable. The order is
    // by name, so "1-10" comes before "1-2".
    std::sort(entries.begin(), entries.end());
    for (const fs::path& device : entries) {
        // Interface entries such as "1-1:1.0" have no idVendor file; they read as "" and are
        // skipped here.
        if (attribute(device / "idVendor") != kBridgeVendor ||
            attribute(device / "idProduct") != kBridgeProduct) {
            continue;
        }
        int bus = 0, number = 0;
        if (std::sscanf(attribute(device / "busnum").c_str(), "%d", &bus) != 1 ||
            std::sscanf(attribute(device / "devnum").c_str(), "%d", &number) != 1) {
            continue;
        }
        char name[16];
        // Node names use three-digit decimal numbers: bus 1, device 7 gives "001/007".
        std::snprintf(name, sizeof name, "%03d/%03d", bus, number);
        nodes.push_back((usb_nodes / name).string());
    }
    return nodes;
}

const UsbHost& usb_host() {
    static const SystemUsbHost system;
    // The base-class reference gives both arms of the conditional below a common type, so it
    // yields a reference, not a copy.
    const UsbHost& machine = system;
    return installed() ? *installed() : machine;
}

std::unique_ptr<UsbHost> install_usb_host(std::unique_ptr<UsbHost> host) {
    std::swap(installed(), host);
    return host;
}

std::vector<std::string> open_failure_hints(std::int32_t status, bool open_here, UsbLibrary library,
                                            const UsbHost& host) {
    std::vector<std::string> lines;
    // Any other status, or a card this program already holds, has a cause that these hints do not
    // cover.
    if (status != kDeviceNotOpened || open_here) return lines;
    // The udev rule only sets the node's permissions; it does not keep the driver off the bridge.
    if (library == UsbLibrary::Vendor && host.ftdi_sio_loaded()) {
        lines.emplace_back(
            "The kernel's ftdi_sio driver is loaded and may hold the card: unload it (sudo rmmod "
            "ftdi_sio) and keep it from loading again (the line \"blacklist ftdi_sio\" in "
            "/etc/modprobe.d/quorvex-ftdi.conf), then re-plug the card.");
    }
    const std::vector<std::string> nodes = host.inaccessible_bridge_nodes();
    // Independent of the driver hint: both lines can appear, the driver's first.
    if (!nodes.empty()) lines.push_back(permission_line(nodes));
    return lines;
}

std::vector<std::string> no_card_hints(const UsbHost& host) {
    const std::vector<std::string> nodes = host.inaccessible_bridge_nodes();
    // No line when each bridge found can be opened, or when none is attached.
    if (nodes.empty()) return {};
    return {permission_line(nodes)};
}

}  // namespace app
