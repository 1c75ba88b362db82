// Register access: the exported register functions and the shadows they keep.
#include "driver/registers.h"

#include "driver/api_guard.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "driver/timing.h"
#include "driver/transaction.h"
#include "driver/usb_transport.h"

namespace qvx {

// The card number is tested first, so card_state is not called for a number outside the valid
// range.
std::uint32_t reg_shadow(std::int32_t card, unsigned reg) {
    return valid_card_number(card) && has_shadow(reg) ? card_state(card).reg_shadow[reg] : 0;
}

std::int32_t write_reg(std::int32_t card, std::uint8_t reg, std::uint32_t value) {
    const std::int32_t status = USB_Write_Reg(card, reg, value);
    // A failed write leaves the old shadow in place, and the next ctrl_modify builds on that
    // value. Numbers such as SegCode_Port are written but not remembered.
    if (status == 0 && has_shadow(reg)) card_state(card).reg_shadow[reg] = value;
    return status;
}

// Bits are cleared before others are set, so a bit in both masks ends up set. write_lane_frame
// uses this to replace a whole field: with shadow 0x0C000100, clear 0x0C000000 and set 0x04000000
// (lane 1), the value written is 0x04000100.
std::int32_t ctrl_modify(std::int32_t card, std::uint32_t set, std::uint32_t clear) {
    const std::uint32_t value = (reg_shadow(card, Ctrl_Reg) & ~clear) | set;
    return write_reg(card, Ctrl_Reg, value);
}

std::int32_t read_reg(std::int32_t card, std::uint32_t* value) {
    std::uint32_t byte = 0;
    const std::int32_t status = USB_Read_Byte(card, byte);
    // With these two statuses the caller's value stays untouched; with any other, even a failure,
    // it is overwritten, by 0 if no byte was stored.
    if (status == QVX_CARD_NOT_OPEN || status == QVX_BAD_CARD_NUMBER) return status;
    if (value != nullptr) *value = byte;
    return status;
}

std::int32_t reset_fpga(std::int32_t card) {
    const std::int32_t status = USB_Reset_FPGA(card);
    // The wait also follows a failed reset, and the caller's card lock stays held throughout.
    sleep_ms(100);
    return status;
}

}  // namespace qvx

using namespace qvx;

extern "C" {

QVX_API int32_t Quorvex_Write_Reg(int32_t card, uint8_t reg, uint32_t value) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        return write_reg(card, reg, value);
    });
}

QVX_API int32_t Quorvex_Read_Reg(int32_t card, uint32_t* value) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        return read_reg(card, value);
    });
}

QVX_API int32_t Quorvex_GetStatus(int32_t card, uint32_t* rx_bytes, uint32_t* tx_bytes,
                                  uint32_t* event_status) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        std::uint32_t rx = 0, tx = 0, event = 0;
        const std::int32_t status = USB_Get_Status(card, rx, tx, event);
        // The outputs follow the rule of read_reg: untouched for these two statuses, otherwise
        // filled wherever the pointer is not null.
        if (status == QVX_CARD_NOT_OPEN || status == QVX_BAD_CARD_NUMBER) return status;
        if (rx_bytes) *rx_bytes = rx;
        if (tx_bytes) *tx_bytes = tx;
        if (event_status) *event_status = event;
        return status;
    });
}

QVX_API int32_t Quorvex_Reset_FPGA(int32_t card) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        return reset_fpga(card);
    });
}

QVX_API int32_t Quorvex_PWR_DWN(int32_t card) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        return USB_Power_Down(card);
    });
}

QVX_API int32_t Quorvex_Debug(int32_t card, int32_t on) {
    return guard_status(__func__, [&] {
        CardLock lock(card);
        // Declared after the lock, so it is destroyed while the lock is still held.
        Transaction action(card);
        FirstError first;
        // Only 1 turns the bit on; 0, 2 or -1 clears it.
        first(ctrl_assign(card, DEBUG_MKR2, on == 1));
        // The commit runs even if the register write failed, but its status is returned only when
        // that write gave 0.
        first(action.commit());
        return first.value();
    });
}

}  // extern "C"
