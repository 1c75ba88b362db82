#include "d2xx/usb_status.h"

#include <libusb-1.0/libusb.h>

#include <array>
#include <utility>

namespace d2xx::usb {
namespace {

// A bridge that is there but cannot be had (no permission, held by another program or by a
// kernel driver) is FT_DEVICE_NOT_OPENED, as the vendor library reports a busy device; one that
// is gone is FT_DEVICE_NOT_FOUND; anything the bus itself did wrong is FT_IO_ERROR, so is a
// vendor request that timed out.
constexpr std::array<std::pair<int, FT_STATUS>, 13> kErrors = {{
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
}};

}  // namespace

FT_STATUS status_of_error(int libusb_error) {
    if (libusb_error >= 0) return FT_OK;
    for (const auto& [error, status] : kErrors) {
        if (error == libusb_error) return status;
    }
    return FT_OTHER_ERROR;
}

FT_STATUS status_of_transfer(int transfer_status) {
    switch (transfer_status) {
        case LIBUSB_TRANSFER_COMPLETED:
        case LIBUSB_TRANSFER_TIMED_OUT:  // the bytes moved are reported, FT_OK
            return FT_OK;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return FT_DEVICE_NOT_FOUND;
        default:  // error, stall, overflow, cancelled
            return FT_IO_ERROR;
    }
}

std::string hint_text(Hint hint, std::string_view device) {
    const std::string name(device);
    switch (hint) {
        case Hint::None:
            return "";
        case Hint::Permission:
            return "libftdi1: this user may not open the USB device " + name +
                   " (permission denied): install the udev rule shipped with the package, add the "
                   "user to the plugdev group, log in again and re-plug the card.";
        case Hint::KernelDriver:
            return "libftdi1: the kernel's ftdi_sio driver holds the USB device " + name +
                   " and could not be detached: unload it (sudo rmmod ftdi_sio) and keep it from "
                   "loading again (the line \"blacklist ftdi_sio\" in "
                   "/etc/modprobe.d/quorvex-ftdi.conf), then re-plug the card.";
        case Hint::Busy:
            return "libftdi1: another program holds the USB device " + name + ".";
        case Hint::OpenHere:
            return "libftdi1: this program already has the USB device " + name +
                   " open; close it before opening it again.";
    }
    return "";
}

}  // namespace d2xx::usb
