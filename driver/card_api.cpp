// The exported functions that find, identify, open and close cards.
#include <cstring>

#include "driver/accessors.h"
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
    auto table = lock_table();
    USB_Set_Card_Name(name ? std::string_view(name, strnlen(name, kNameLength))
                           : std::string_view());
}

QVX_API int32_t Quorvex_GetNumCards(void) {
    auto table = lock_table();
    USB_Set_Card_Name("Quorvex");
    std::int32_t count = 0;
    return USB_Enumerate(count) == 0 ? count : 0;
}

QVX_API int32_t Quorvex_GetCardDetails(int32_t card, FT_Device_Info_Node* details) {
    if (details == nullptr) return QVX_BAD_ARGUMENT;
    auto table = lock_table();
    const std::int32_t status = USB_Card_Details(card);
    if (status == 0) std::memcpy(details, &state().dev_info, sizeof *details);
    return status;
}

QVX_API int32_t Qvx_SerNum(int32_t card) {
    FT_Device_Info_Node details{};
    if (Quorvex_GetCardDetails(card, &details) != 0) return QVX_SERNUM_ERROR;
    const SerialParse serial =
        parse_serial_number(fixed_text(details.Description, sizeof details.Description));
    return serial.ok ? serial.value : QVX_SERNUM_ERROR;
}

// A card opened starts from the state at load: shadows, reference choice, calibration flag; its
// model comes from its own description. A failed open changes nothing.
QVX_API int32_t Quorvex_Open(int32_t card) {
    CardLock lock(card);
    const std::int32_t status = USB_Open(card);
    if (status != 0) return status;
    CardState& c = card_state(card);
    c.reset_settings();
    FT_Device_Info_Node details{};
    if (Quorvex_GetCardDetails(card, &details) == 0) c.is_thrx = describes_thraxel(details);
    return status;
}

QVX_API int32_t Quorvex_Close(int32_t card) {
    CardLock lock(card);
    return USB_Close(card);
}

}  // extern "C"
