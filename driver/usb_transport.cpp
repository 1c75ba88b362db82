#include "driver/usb_transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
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

// The enumeration and card-number checks shared by open and close (table lock held).
std::int32_t check_card(std::int32_t card) {
    if (!valid_card_number(card)) return QVX_BAD_CARD_NUMBER;
    std::int32_t count = 0;
    const std::int32_t status = USB_Enumerate(count);
    if (status != 0) return status;
    if (state().card_count == 0) return QVX_NO_CARD_FOUND;
    if (card > state().card_count) return QVX_CARD_NUM_TOO_HIGH;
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

std::atomic<bool>& batching() {
    static std::atomic<bool> on = [] {
        const char* unbatched = std::getenv("QUORVEX_UNBATCHED");
        return !(unbatched != nullptr && std::string_view(unbatched) == "1");
    }();
    return on;
}

// The one FT_Write of the driver: the whole buffer, to an open card. FT_OK with fewer bytes
// written than asked (a write timeout: the card stopped taking data) is FT_IO_ERROR. A write that
// ended midway leaves the card's decoder inside a register write or block, so the card's stream
// is then out of step: every later write fails at once, sending nothing, until its FPGA is reset.
std::int32_t write_all(CardState& c, std::span<const std::uint8_t> bytes) {
    if (c.out_of_step) return status_of(d2xx::FT_IO_ERROR);
    d2xx::DWORD written = 0;
    // The D2XX call takes a non-const buffer but only reads it.
    const d2xx::FT_STATUS status = d2xx::Write(c.handle, const_cast<std::uint8_t*>(bytes.data()),
                                               static_cast<d2xx::DWORD>(bytes.size()), &written);
    const bool incomplete = written < bytes.size();
    if (incomplete && (status == d2xx::FT_OK || written > 0)) c.out_of_step = true;
    if (status != d2xx::FT_OK) return status_of(status);
    return incomplete ? status_of(d2xx::FT_IO_ERROR) : 0;
}

// Sends what an open card has pending; a failure ends the card's current action.
std::int32_t flush_pending(CardState& c) {
    PendingWrites& p = c.pending;
    if (p.bytes.empty()) return p.failure;
    const std::int32_t status = write_all(c, p.bytes);
    p.bytes.clear();
    if (status != 0 && p.failure == 0) p.failure = status;
    return status;
}

// Open card's state, or nullptr with the status every transfer to it would answer.
CardState* open_card(std::int32_t card, std::int32_t& status) {
    status = card_open_status(card);
    return status == 0 ? &card_state(card) : nullptr;
}

}  // namespace

bool batching_enabled() {
    return batching().load();
}

void set_batching(bool on) {
    batching().store(on);
}

std::int32_t USB_Flush(std::int32_t card) {
    std::int32_t status = 0;
    CardState* c = open_card(card, status);
    return c ? flush_pending(*c) : status;
}

std::string_view fixed_text(const char* field, std::size_t size) {
    return {field, strnlen(field, size)};
}

d2xx::FT_HANDLE card_handle(std::int32_t card) {
    return valid_card_number(card) ? card_state(card).handle : nullptr;
}

std::int32_t card_open_status(std::int64_t card) {
    if (!valid_card_number(card)) return QVX_BAD_CARD_NUMBER;
    return card_state(card).handle == nullptr ? QVX_CARD_NOT_OPEN : 0;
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

std::int32_t copy_card_details(std::int32_t card, FT_Device_Info_Node& details) {
    auto table = lock_table();
    const std::int32_t status = USB_Card_Details(card);
    if (status == 0) std::memcpy(&details, &state().dev_info, sizeof details);
    return status;
}

namespace {

// A handle whose bridge is gone (the card was unplugged while open) is given back before the card
// is opened again, as Quorvex_Close would: a program brings a re-plugged card back with a new
// open, and the dead handle does not stay open until the program ends. A handle that still
// answers is left alone, and the open then answers busy as for any card held open.
void release_dead_handle(CardState& c) {
    if (c.handle == nullptr) return;
    d2xx::DWORD rx_bytes = 0, tx_bytes = 0, event_status = 0;
    const d2xx::FT_STATUS probe = d2xx::GetStatus(c.handle, &rx_bytes, &tx_bytes, &event_status);
    if (probe != d2xx::FT_DEVICE_NOT_FOUND && probe != d2xx::FT_IO_ERROR &&
        probe != d2xx::FT_INVALID_HANDLE) {
        return;
    }
    d2xx::Close(c.handle);
    c.handle = nullptr;
    c.pending.bytes.clear();
}

}  // namespace

std::int32_t USB_Open(std::int32_t card) {
    auto table = lock_table();
    const std::int32_t status = check_card(card);
    if (status != 0) return status;
    release_dead_handle(card_state(card));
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
    // The card number may name another device than the one whose handle the table holds for it
    // (the device list or the card name changed since): that handle is given back, not lost.
    CardState& c = card_state(card);
    if (c.handle != nullptr) {
        d2xx::Close(c.handle);
        c.pending.bytes.clear();
    }
    c.handle = handle;
    return 0;
}

std::int32_t USB_Close(std::int32_t card) {
    std::int32_t listed = 0;
    {
        auto table = lock_table();
        listed = check_card(card);
    }
    if (listed == QVX_BAD_CARD_NUMBER) return listed;
    CardState& c = card_state(card);
    // Never hand an empty handle to the FTDI layer.
    if (c.handle == nullptr) return listed != 0 ? listed : QVX_CARD_NOT_OPEN;
    // A card that is no longer listed (unplugged) answers as such, but its handle is given back
    // all the same: a stale handle must not stay open until the program ends.
    if (listed == 0) flush_pending(c);
    const d2xx::FT_STATUS closed = d2xx::Close(c.handle);
    c.handle = nullptr;
    c.pending.bytes.clear();
    c.lane_buffer = {};
    return listed != 0 ? listed : status_of(closed);
}

std::int32_t USB_Write_Reg(std::int32_t card, std::uint8_t reg, std::uint32_t value) {
    std::int32_t status = 0;
    CardState* c = open_card(card, status);
    if (c == nullptr) return status;
    // Destination 10 and up are block streams (or nothing): no register write form exists.
    if (reg >= 10) return QVX_REG_OUT_OF_RANGE;
    std::array<std::uint8_t, 8> bytes{};
    std::size_t length = 0;
    if (reg != 0) {
        bytes[3] = reg;
        length = 4;
    }
    for (int i = 0; i < 4; ++i) bytes[length++] = static_cast<std::uint8_t>(value >> (8 * i));
    const std::span<const std::uint8_t> frame(bytes.data(), length);
    PendingWrites& p = c->pending;
    if (p.depth == 0) return write_all(*c, frame);
    // Inside an action: collected; nothing more goes out once one of its transfers failed.
    if (p.failure != 0) return p.failure;
    p.bytes.insert(p.bytes.end(), frame.begin(), frame.end());
    return 0;
}

std::int32_t USB_Write_Block(std::int32_t card, std::span<const std::uint8_t> bytes) {
    std::int32_t status = 0;
    CardState* c = open_card(card, status);
    if (c == nullptr) return status;
    PendingWrites& p = c->pending;
    if (p.depth == 0) return write_all(*c, bytes);
    if (p.failure != 0) return p.failure;
    if (bytes.size() <= kCoalescedBlockLimit) {
        p.bytes.insert(p.bytes.end(), bytes.begin(), bytes.end());
        return 0;
    }
    if (const std::int32_t flushed = flush_pending(*c)) return flushed;
    status = write_all(*c, bytes);
    if (status != 0) p.failure = status;
    return status;
}

// The card sends its byte shortly after the request; wait for it a bounded time (about 100 ms) by
// polling the bridge's queue, then read only a byte it already holds, so that the read never
// waits out the bridge's read timeout.
std::int32_t USB_Read_Byte(std::int32_t card, std::uint32_t& value) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    flush_pending(card_state(card));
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
    flush_pending(card_state(card));
    return status_of(d2xx::GetStatus(handle, &rx_bytes, &tx_bytes, &event_status));
}

// CBUS pin 3 powers the card, pin 2 resets its FPGA while high.
std::int32_t USB_Reset_FPGA(std::int32_t card) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    flush_pending(card_state(card));
    d2xx::SetBitMode(handle, 0xF8, kCbusBitBang);  // pin 3 high, pin 2 low
    const d2xx::FT_STATUS pulse =
        d2xx::SetBitMode(handle, 0xFC, kCbusBitBang);  // pin 2 high: reset
    const d2xx::FT_STATUS release =
        d2xx::SetBitMode(handle, 0xF8, kCbusBitBang);  // pin 2 low again
    sleep_ms(50);
    const d2xx::FT_STATUS fifo = d2xx::SetBitMode(handle, 0xFF, kSyncFifo);
    // The reset put the card's stream decoder back to the start of a register write.
    if (pulse == d2xx::FT_OK && release == d2xx::FT_OK && fifo == d2xx::FT_OK) {
        card_state(card).out_of_step = false;
    }
    return status_of(fifo);
}

// Both steps are always made; a failure of either is reported (the first one), never success.
std::int32_t USB_Power_Down(std::int32_t card) {
    d2xx::FT_HANDLE handle = card_handle(card);
    if (handle == nullptr) return card_open_status(card);
    flush_pending(card_state(card));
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
