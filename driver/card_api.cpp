// The exported functions that find, identify, open and close cards.
#include <cstring>

#include "driver/accessors.h"
#include "driver/api_guard.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/usb_transport.h"

using namespace qvx;

namespace {
bool describes_thraxel(const FT_Device_Info_Node& details) {
    return qvx::describes_thraxel(fixed_text(details.Description, sizeof details.Description));
}
}  // namespace

extern "C" {

QVX_API void SetCardName(const char* name) {
    guard(__func__, [&] {
        auto table = lock_table();
        // The strnlen bound stops the read at kNameLength bytes when the name has no terminator; a
        // null name becomes an empty view.
        USB_Set_Card_Name(name ? std::string_view(name, strnlen(name, kNameLength))
                               : std::string_view());
    });
}

QVX_API int32_t Quorvex_GetNumCards(void) {
    return guard(__func__, 0, [] {
        // Held across both calls, so a SetCardName on another thread cannot change the name
        // between setting it and enumerating.
        auto table = lock_table();
        USB_Set_Card_Name("Quorvex");
        std::int32_t count = 0;
        // A failed enumeration returns 0, which the caller cannot tell from finding no cards.
        return USB_Enumerate(count) == 0 ? count : 0;
    });
}

QVX_API int32_t Quorvex_GetCardDetails(int32_t card, FT_Device_Info_Node* details) {
    return guard_status(__func__, [&] {
        if (details == nullptr) return std::int32_t{QVX_BAD_ARGUMENT};
        return copy_card_details(card, *details);
    });
}

QVX_API int32_t Qvx_SerNum(int32_t card) {
    return guard(__func__, std::int32_t{QVX_SERNUM_ERROR}, [&] {
        FT_Device_Info_Node details{};
        // A failed lookup and a description that does not parse give the same QVX_SERNUM_ERROR.
        if (copy_card_details(card, details) != 0) return std::int32_t{QVX_SERNUM_ERROR};
        const SerialParse serial =
            parse_serial_number(fixed_text(details.Description, sizeof details.Description));
        return serial.ok ? serial.value : QVX_SERNUM_ERROR;
    });
}

// A card opened starts from the state at load: shadows, reference choice, calibration flag; its
// model comes from its own description. A failed open changes nothing.
QVX_API int32_t Quorvex_Open(int32_t card) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        const std::int32_t status = USB_Open(card);
        if (status != 0) return status;
        CardState& c = card_state(card);
        c.reset_settings();
        FT_Device_Info_Node details{};
        // is_thrx picks the lane layout and block size of downloads and the calibration list in
        // Quorvex_SetClkRate. If the details cannot be read, the open still succeeds and the flag
        // stays as reset_settings left it.
        if (copy_card_details(card, details) == 0) c.is_thrx = describes_thraxel(details);
        return status;
    });
}

QVX_API int32_t Quorvex_Close(int32_t card) {
    return guard_status(__func__, [&] {
        // Waits for a download or rate change in progress on this card, since those hold the same
        // lock until their transfer is committed.
        CardLock lock(card);
        return USB_Close(card);
    });
}

}  // extern "C"
