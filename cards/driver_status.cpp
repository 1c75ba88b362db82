/*
 * Turns driver status numbers into text. A status is first looked up in a table of FTDI names,
 * then among the driver's own codes, and anything else gets a fixed phrase. A report joins that
 * meaning with the function's name and, for a failed open, with the USB backend's diagnostic. The
 * diagnostic is fetched when the report is built, while the text is put together on request.
 */
#include "cards/driver_status.h"

#include <array>

#include "driver/accessors.h"
#include "driver/quorvex_api.h"

namespace qvx::cards {
namespace {

// The names are string literals, so a view returned from the table stays valid for the whole run.
struct NamedStatus {
    std::int32_t status;
    std::string_view name;
};

// Listed by the header's values, so that a name cannot slip to another number.
constexpr std::array<NamedStatus, 19> kFtdiNames = {{
    {QVX_FT_OK, "FT_OK"},
    {QVX_FT_INVALID_HANDLE, "FT_INVALID_HANDLE"},
    {QVX_FT_DEVICE_NOT_FOUND, "FT_DEVICE_NOT_FOUND"},
    {QVX_FT_DEVICE_NOT_OPENED, "FT_DEVICE_NOT_OPENED"},
    {QVX_FT_IO_ERROR, "FT_IO_ERROR"},
    {QVX_FT_INSUFFICIENT_RESOURCES, "FT_INSUFFICIENT_RESOURCES"},
    {QVX_FT_INVALID_PARAMETER, "FT_INVALID_PARAMETER"},
    {QVX_FT_INVALID_BAUD_RATE, "FT_INVALID_BAUD_RATE"},
    {QVX_FT_DEVICE_NOT_OPENED_FOR_ERASE, "FT_DEVICE_NOT_OPENED_FOR_ERASE"},
    {QVX_FT_DEVICE_NOT_OPENED_FOR_WRITE, "FT_DEVICE_NOT_OPENED_FOR_WRITE"},
    {QVX_FT_FAILED_TO_WRITE_DEVICE, "FT_FAILED_TO_WRITE_DEVICE"},
    {QVX_FT_EEPROM_READ_FAILED, "FT_EEPROM_READ_FAILED"},
    {QVX_FT_EEPROM_WRITE_FAILED, "FT_EEPROM_WRITE_FAILED"},
    {QVX_FT_EEPROM_ERASE_FAILED, "FT_EEPROM_ERASE_FAILED"},
    {QVX_FT_EEPROM_NOT_PRESENT, "FT_EEPROM_NOT_PRESENT"},
    {QVX_FT_EEPROM_NOT_PROGRAMMED, "FT_EEPROM_NOT_PROGRAMMED"},
    {QVX_FT_INVALID_ARGS, "FT_INVALID_ARGS"},
    {QVX_FT_NOT_SUPPORTED, "FT_NOT_SUPPORTED"},
    {QVX_FT_OTHER_ERROR, "FT_OTHER_ERROR"},
}};

}  // namespace

std::string_view ftdi_status_name(std::int32_t status) {
    for (const NamedStatus& entry : kFtdiNames) {
        // Success is in the table too: 0 gives "FT_OK", and an empty result means that the status
        // is not an FTDI one.
        if (entry.status == status) return entry.name;
    }
    return {};
}

std::string status_meaning(std::int32_t status) {
    // An FTDI name wins; the switch below sees only the values that the table does not hold.
    if (const std::string_view name = ftdi_status_name(status); !name.empty())
        return std::string(name);
    switch (status) {
        case QVX_NO_CARD_FOUND:
            return "no card found";
        case QVX_CARD_NUM_TOO_HIGH:
            return "card number above the number of cards";
        case QVX_BAD_CARD_NUMBER:
            return "card number outside 1 to 10";
        case QVX_BAD_ARGUMENT:
            return "an argument outside its range, nothing was sent";
        case QVX_OUT_OF_MEMORY:
            return "the driver ran out of memory, a download has then sent nothing";
        case QVX_INTERNAL_ERROR:
            return "the driver failed inside";
        case QVX_CARD_NOT_OPEN:
            return "card not open";
        case QVX_REG_OUT_OF_RANGE:
            return "register number out of range";
        default:
            return "unknown status";
    }
}

std::string open_failure_diagnostic(std::int32_t status) {
    // A card number outside 1..10 is refused before the bus is looked at: whatever the backend
    // holds is about an earlier contact.
    if (status == 0 || status == QVX_BAD_CARD_NUMBER) return {};
    // The backend's text concerns its latest contact, so this has to be asked right after the
    // failed open, before another call replaces it.
    return usb_diagnostic();
}

std::string DriverReport::text() const {
    // A meaning set by the caller replaces the looked-up one. With none set, Quorvex_Initialize
    // and status 4 give "Quorvex_Initialize returned 4 (FT_IO_ERROR)".
    std::string line = function + " returned " + std::to_string(status) + " (" +
                       (meaning.empty() ? status_meaning(status) : meaning) + ")";
    // The detail was fixed when the report was made, so text() may be called later without picking
    // up a newer diagnostic.
    if (!detail.empty()) line += ": " + detail;
    return line;
}

}  // namespace qvx::cards
