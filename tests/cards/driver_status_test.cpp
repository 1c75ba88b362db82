// Status names and texts of every front end: each FTDI status by the value the header gives it,
// the driver's own codes by their phrases, and the report line built from them.
#include "cards/driver_status.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/quorvex_api.h"

namespace qvx::cards {
namespace {

// The table spells out the numbers instead of using the header's constants, since a wrong constant
// would otherwise agree with itself.
TEST(DriverStatus, FtdiStatusesByTheHeadersValues) {
    struct Case {
        std::int32_t status;
        const char* name;
    };
    // The values are the D2XX programmer's guide's; the header's constants must match them.
    const Case cases[] = {
        {0, "FT_OK"},
        {1, "FT_INVALID_HANDLE"},
        {2, "FT_DEVICE_NOT_FOUND"},
        {3, "FT_DEVICE_NOT_OPENED"},
        {4, "FT_IO_ERROR"},
        {5, "FT_INSUFFICIENT_RESOURCES"},
        {6, "FT_INVALID_PARAMETER"},
        {7, "FT_INVALID_BAUD_RATE"},
        {8, "FT_DEVICE_NOT_OPENED_FOR_ERASE"},
        {9, "FT_DEVICE_NOT_OPENED_FOR_WRITE"},
        {10, "FT_FAILED_TO_WRITE_DEVICE"},
        {11, "FT_EEPROM_READ_FAILED"},
        {12, "FT_EEPROM_WRITE_FAILED"},
        {13, "FT_EEPROM_ERASE_FAILED"},
        {14, "FT_EEPROM_NOT_PRESENT"},
        {15, "FT_EEPROM_NOT_PROGRAMMED"},
        {16, "FT_INVALID_ARGS"},
        {17, "FT_NOT_SUPPORTED"},
        {18, "FT_OTHER_ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ftdi_status_name(c.status), c.name);
        // For these statuses the meaning is simply the name, so a report shows the FTDI name in
        // its brackets.
        EXPECT_EQ(status_meaning(c.status), c.name);
    }
    // Spot checks tie the driver header's own constants to the same numbers as the table.
    EXPECT_EQ(QVX_FT_DEVICE_NOT_OPENED, 3);
    EXPECT_EQ(QVX_FT_IO_ERROR, 4);
    EXPECT_EQ(QVX_FT_OTHER_ERROR, 18);
    // The values just outside the range, -1 and 19, get an empty name instead of a neighbour's,
    // and so do 99 and 100.
    for (const std::int32_t other : {-1, 19, 99, 100}) EXPECT_EQ(ftdi_status_name(other), "");
}

TEST(DriverStatus, DriverCodesAndReports) {
    struct Case {
        std::int32_t status;
        const char* meaning;
    };
    // The driver's codes are given by constant, so the test fixes their phrases and not their
    // values. The last two rows belong to no known code, one negative and one large, and share the
    // fallback text.
    const Case cases[] = {
        {QVX_NO_CARD_FOUND, "no card found"},
        {QVX_CARD_NUM_TOO_HIGH, "card number above the number of cards"},
        {QVX_BAD_CARD_NUMBER, "card number outside 1 to 10"},
        {QVX_BAD_ARGUMENT, "an argument outside its range, nothing was sent"},
        {QVX_OUT_OF_MEMORY, "the driver ran out of memory, a download has then sent nothing"},
        {QVX_INTERNAL_ERROR, "the driver failed inside"},
        {QVX_CARD_NOT_OPEN, "card not open"},
        {QVX_REG_OUT_OF_RANGE, "register number out of range"},
        {-7, "unknown status"},
        {1000, "unknown status"},
    };
    for (const Case& c : cases) EXPECT_EQ(status_meaning(c.status), c.meaning) << c.status;

    // With no detail the brackets hold the status meaning; a detail takes its place, so status 0
    // reads "the clock was not set" and not FT_OK. The extra parentheses keep the macro from
    // splitting the braced list at its commas.
    EXPECT_EQ((DriverReport{"Quorvex_Run", 4, {}}.text()), "Quorvex_Run returned 4 (FT_IO_ERROR)");
    EXPECT_EQ((DriverReport{"Quorvex_SetClkRate", 0, "the clock was not set"}.text()),
              "Quorvex_SetClkRate returned 0 (the clock was not set)");
}

}  // namespace
}  // namespace qvx::cards
