#include "driver/usb_transport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/timing.h"

namespace qvx {
namespace {

char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::int32_t status_of(d2xx::FT_STATUS status) {
    return static_cast<std::int32_t>(status);
}

// The enumeration and card-number checks shared by open and close.
std::int32_t check_card(std::int32_t card, bool test_count) {
    if (!valid_card_number(card)) return QVX_BAD_CARD_NUMBER;
    std::int32_t count = 0;
    const std::int32_t status = USB_Enumerate(count);
    if (status != 0) return status;
    if (state().card_count == 0) return QVX_NO_CARD_FOUND;
    if (test_count && card > state().card_count) return QVX_CARD_NUM_TOO_HIGH;
    return 0;
}

// Reads one device's details into Dev_Info, cleared first; DeviceHandle keeps the low 32 bits of
// the handle the FTDI layer reports.
d2xx::FT_STATUS read_device_info(d2xx::DWORD index) {
    FT_Device_Info_Node& info = state().dev_info;
    info = FT_Device_Info_Node{};
    d2xx::FT_HANDLE reported = nullptr;
    const d2xx::FT_STATUS status =
        d2xx::GetDeviceInfoDetail(index, &info.Flags, &info.DeviceType, &info.ID, &info.LocID,
                                  info.SerialNumber, info.Description, &reported);
    info.DeviceHandle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(reported));
    return status;
}

constexpr d2xx::UCHAR kCbusBitBang = d2xx::FT_BITMODE_CBUS_BITBANG;
constexpr d2xx::UCHAR kSyncFifo = d2xx::FT_BITMODE_SYNC_FIFO;

}  // namespace

std::string_view fixed_text(const char* field, std::size_t size) {
    return {field, strnlen(field, size)};
}

d2xx::FT_HANDLE card_handle(std::int32_t card) {
    return valid_card_number(card) ? state().card_handle[card - 1] : nullptr;
}

std::int32_t card_open_status(std::int64_t card) {
    if (!valid_card_number(card)) return QVX_BAD_CARD_NUMBER;
    return state().card_handle[card - 1] == nullptr ? QVX_CARD_NOT_OPEN : 0;
}

void USB_Set_Card_Name(std::string_view name) {
    auto& card_name = state().card_name;
    card_name.fill('\0');
    std::copy_n(name.begin(), std::min(name.size(), card_name.size()), card_name.begin());
}

bool description_matches(std::string_view description, std::string_view card_name) {
    const std::string_view cut = description.substr(0, description.find('_'));
    return cut.size() == card_name.size() &&
           std::equal(cut.begin(), cut.end(), card_name.begin(),
                      [](char a, char b) { return fold(a) == fold(b); });
}

std::int32_t USB_Enumerate(std::int32_t& count) {
    DriverState& s = state();
    d2xx::DWORD devices = 0;
    const d2xx::FT_STATUS status = d2xx::CreateDeviceInfoList(&devices);
    if (status != d2xx::FT_OK) return status_of(status);
    if (devices == 0) {
        count = 0;
        s.card_count = 0;
        s.dev_index.fill(kUnusedDeviceIndex);
        return 0;
    }
    const std::string_view name = fixed_text(s.card_name.data(), s.card_name.size());
    s.dev_index.fill(0);
    int matches = 0;
    for (d2xx::DWORD i = 0; i < devices; ++i) {
        // A device whose details cannot be read keeps the cleared record: empty description.
        read_device_info(i);
        const std::string_view description =
            fixed_text(s.dev_info.Description, sizeof s.dev_info.Description);
        // Only ten table entries exist: matches beyond the tenth are ignored.
        if (description_matches(description, name) && matches < kMaxCards) {
            s.dev_index[matches++] = i;
        }
    }
    std::fill(s.dev_index.begin() + matches, s.dev_index.end(), kUnusedDeviceIndex);
    s.card_count = matches;
    count = matches;
    return 0;
}

std::int32_t USB_Card_Details(std::int32_t card) {
    if (!valid_card_number(card)) return QVX_BAD_CARD_NUMBER;
    std::int32_t count = 0;
    const std::int32_t status = USB_Enumerate(count);
    if (status != 0) return status;
    DriverState& s = state();
    if (s.card_count == 0) return QVX_NO_CARD_FOUND;
    return status_of(read_device_info(s.dev_index[card - 1]));
}

std::int32_t USB_Open(std::int32_t card) {
    const std::int32_t status = check_card(card, true);
    if (status != 0) return status;
    d2xx::FT_HANDLE handle = nullptr;
    const d2xx::FT_STATUS opened =
        d2xx::Open(static_cast<int>(state().dev_index[card - 1]), &handle);
    if (opened != d2xx::FT_OK) return status_of(opened);
    // Without timeouts a card that stops taking data would block the caller forever.
    const d2xx::FT_STATUS timeouts = d2xx::SetTimeouts(handle, kReadTimeoutMs, kWriteTimeoutMs);
    if (timeouts != d2xx::FT_OK) {
        d2xx::Close(handle);
        return status_of(timeouts);
    }
    state().card_handle[card - 1] = handle;
    return 0;
}

std::int32_t USB_Close(std::int32_t card) {
    const std::int32_t status = check_card(card, true);
    if (status != 0) return status;
    d2xx::FT_HANDLE& handle = state().card_handle[card - 1];
    // Never hand an empty handle to the FTDI layer.
    if (handle == nullptr) return QVX_CARD_NOT_OPEN;
    const d2xx::FT_STATUS closed = d2xx::Close(handle);
    handle = nullptr;
    return status_of(closed);
}

std::int32_t USB_Write_Reg(std::int32_t card, std::uint8_t reg, std::uint32_t value) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    // Destination 10 and up are block streams (or nothing): no register write form exists.
    if (reg >= 10) return QVX_REG_OUT_OF_RANGE;
    std::array<std::uint8_t, 8> bytes{};
    std::size_t length = 0;
    if (reg != 0) {
        bytes[3] = reg;
        length = 4;
    }
    for (int i = 0; i < 4; ++i) bytes[length++] = static_cast<std::uint8_t>(value >> (8 * i));
    return USB_Write_Block(card, std::span(bytes.data(), length));
}

std::int32_t USB_Write_Block(std::int32_t card, std::span<const std::uint8_t> bytes) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    bool& out_of_step = state().stream_out_of_step[card - 1];
    if (out_of_step) return status_of(d2xx::FT_IO_ERROR);
    d2xx::DWORD written = 0;
    // The D2XX call takes a non-const buffer but only reads it.
    const d2xx::FT_STATUS status = d2xx::Write(handle, const_cast<std::uint8_t*>(bytes.data()),
                                               static_cast<d2xx::DWORD>(bytes.size()), &written);
    // A write timeout (FT_OK with fewer bytes) means the card stopped taking data, and a write
    // that ended midway leaves its decoder inside a register write or block.
    const bool incomplete = written < bytes.size();
    if (incomplete && (status == d2xx::FT_OK || written > 0)) out_of_step = true;
    if (status != d2xx::FT_OK) return status_of(status);
    return incomplete ? status_of(d2xx::FT_IO_ERROR) : 0;
}

// The card sends its byte shortly after the request; wait for it a bounded time (about 100 ms)
// instead of blocking in FT_Read, which has no timeout set.
std::int32_t USB_Read_Byte(std::int32_t card, std::uint32_t& value) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    constexpr int kPolls = 100;
    d2xx::DWORD rx = 0, tx = 0, event = 0;
    for (int poll = 0;; ++poll) {
        const d2xx::FT_STATUS status = d2xx::GetStatus(handle, &rx, &tx, &event);
        if (status != d2xx::FT_OK) {
            value = 0;
            return status_of(status);
        }
        if (rx > 0) break;
        if (poll == kPolls) {
            value = 0;
            return 0;
        }
        sleep_ms(1);
    }
    std::uint8_t byte = 0;
    d2xx::DWORD returned = 0;
    const d2xx::FT_STATUS status = d2xx::Read(handle, &byte, 1, &returned);
    value = returned == 1 ? byte : 0;
    return status_of(status);
}

std::int32_t USB_Get_Status(std::int32_t card, std::uint32_t& rx_bytes, std::uint32_t& tx_bytes,
                            std::uint32_t& event_status) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    return status_of(d2xx::GetStatus(handle, &rx_bytes, &tx_bytes, &event_status));
}

// CBUS pin 3 powers the card, pin 2 resets its FPGA while high.
std::int32_t USB_Reset_FPGA(std::int32_t card) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    d2xx::SetBitMode(handle, 0xF8, kCbusBitBang);  // pin 3 high, pin 2 low
    const d2xx::FT_STATUS pulse =
        d2xx::SetBitMode(handle, 0xFC, kCbusBitBang);  // pin 2 high: reset
    const d2xx::FT_STATUS release =
        d2xx::SetBitMode(handle, 0xF8, kCbusBitBang);  // pin 2 low again
    sleep_ms(50);
    const d2xx::FT_STATUS fifo = d2xx::SetBitMode(handle, 0xFF, kSyncFifo);
    // The reset put the card's stream decoder back to the start of a register write.
    if (pulse == d2xx::FT_OK && release == d2xx::FT_OK && fifo == d2xx::FT_OK) {
        state().stream_out_of_step[card - 1] = false;
    }
    return status_of(fifo);
}

// Both steps are always made; a failure of either is reported (the first one), never success.
std::int32_t USB_Power_Down(std::int32_t card) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    const d2xx::FT_STATUS off = d2xx::SetBitMode(handle, 0xF0, kCbusBitBang);  // all pins low
    const d2xx::FT_STATUS fifo = d2xx::SetBitMode(handle, 0xFF, kSyncFifo);
    return status_of(off != d2xx::FT_OK ? off : fifo);
}

SerialParse parse_serial_number(std::string_view description) {
    if (description.empty()) return {true, 0};
    std::string text(description);
    const std::size_t sn = text.find("SN");
    // Everything up to and including "SN", or only the first character when there is none.
    text.erase(0, sn == std::string::npos ? 1 : sn + 2);
    const std::size_t underscore = text.find('_');
    if (underscore != std::string::npos) text.erase(underscore, 5);
    for (int i = 0; i < 2 && !text.empty() && text.front() == '0'; ++i) text.erase(0, 1);
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // A decimal number, optionally signed, and nothing else.
    const char* digits = (first != last && (*first == '+' || *first == '-')) ? first + 1 : first;
    if (digits == last || !std::all_of(digits, last, [](char c) { return c >= '0' && c <= '9'; })) {
        return {false, 0};
    }
    const auto [end, error] = std::from_chars(*first == '+' ? first + 1 : first, last, value);
    if (error != std::errc() || end != last) return {false, 0};
    return {true, value};
}

}  // namespace qvx
