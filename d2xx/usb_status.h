// How libusb and libftdi1 failures read as D2XX statuses, and the hints a failed first contact
// with a bridge leaves for the user. One table, used by the libftdi1 backend for every call.
#pragma once

#include <string>
#include <string_view>

#include "d2xx/d2xx_types.h"

namespace d2xx::usb {

// What a libusb error code (a negative LIBUSB_ERROR_* value) means for a D2XX caller. A bulk
// transfer that timed out does not come here: it reports the bytes it moved with FT_OK, as the
// vendor library does; a vendor request that timed out is an I/O error.
FT_STATUS status_of_error(int libusb_error);

// The status of a finished asynchronous transfer (a libusb_transfer_status value).
FT_STATUS status_of_transfer(int transfer_status);

// Why a bridge could not be opened, for the memo.
enum class Hint { None, Permission, KernelDriver, Busy, OpenHere };

// The hint an error on opening or claiming the bridge gives ("" for None).
std::string hint_text(Hint hint, std::string_view device);

}  // namespace d2xx::usb
