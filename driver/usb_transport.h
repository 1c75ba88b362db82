// The card table and the USB transport beneath the exported API: enumeration and matching of the
// FTDI device list, open/close, and the data path to an opened card. Only this layer calls the
// D2XX functions.
//
// Locking: the enumeration functions expect the caller to hold the table's mutex (lock_table());
// USB_Open and USB_Close take it themselves. The data path expects the caller to hold the card's
// mutex (CardLock), as do USB_Open and USB_Close.
//
// Batching: while an action is open on a card (Transaction, driver/transaction.h) register writes
// and small blocks are collected and go out as one FT_Write when the action ends; a read, a status
// request, a bit-mode change, a close or a wait sends what is pending first. With
// QUORVEX_UNBATCHED=1 every register write is its own FT_Write, as for hardware debugging.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "d2xx/d2xx_types.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"

namespace qvx {

// Timeouts set on every bridge the driver opens, so that no transfer waits forever. Reads only
// fetch a byte the bridge already holds. A write must never be cut while the card takes it: the
// largest single write (a full lane frame, 16 MiB) needs about 0.4 s at the bridge's 40 MB/s and
// still fits at 1 MB/s, about what a full-speed USB port carries.
inline constexpr d2xx::ULONG kReadTimeoutMs = 1'000;
inline constexpr d2xx::ULONG kWriteTimeoutMs = 20'000;
inline constexpr std::uint64_t kLargestWriteBytes = 2 * (std::uint64_t{8'388'608} + 3);
static_assert(kLargestWriteBytes / 1'000 < kWriteTimeoutMs, "largest write at 1 MB/s");

// Stores the first 64 characters of name, NUL-padded.
void USB_Set_Card_Name(std::string_view name);

// Rebuilds Dev_Index and Card_Count from the FTDI device list; count receives the matches.
std::int32_t USB_Enumerate(std::int32_t& count);

// Fills Dev_Info with the details of the card's device.
std::int32_t USB_Card_Details(std::int32_t card);
// The card's details as Quorvex_GetCardDetails gives them: Dev_Info filled anew and copied out,
// under the table's lock (which the caller must not hold).
std::int32_t copy_card_details(std::int32_t card, FT_Device_Info_Node& details);
// Opens the card's bridge and sets its timeouts; when they cannot be set the bridge is closed
// again and that status returned.
std::int32_t USB_Open(std::int32_t card);
std::int32_t USB_Close(std::int32_t card);

// Data path to an opened card; each returns QVX_CARD_NOT_OPEN without USB traffic when the card
// has no handle. A transfer that writes fewer bytes than asked fails with FT_IO_ERROR.
std::int32_t USB_Write_Reg(std::int32_t card, std::uint8_t reg, std::uint32_t value);
// The one FT_Write of the driver: every register write and block goes out through it, as one USB
// write of all the bytes. A write the bridge takes only in part (its write timeout expired) fails
// with FT_IO_ERROR. The card has then stopped taking data, or its stream decoder is inside a
// register write or block where any later bytes would land in the wrong place: further writes to
// that card fail at once with FT_IO_ERROR, without USB traffic, until its FPGA has been reset
// (USB_Reset_FPGA). A write that fails with a status and took nothing leaves the stream usable.
std::int32_t USB_Write_Block(std::int32_t card, std::span<const std::uint8_t> bytes);
std::int32_t USB_Read_Byte(std::int32_t card, std::uint32_t& value);
std::int32_t USB_Get_Status(std::int32_t card, std::uint32_t& rx_bytes, std::uint32_t& tx_bytes,
                            std::uint32_t& event_status);
std::int32_t USB_Reset_FPGA(std::int32_t card);
std::int32_t USB_Power_Down(std::int32_t card);

// Sends the card's pending writes (nothing when none are pending). Returns the status of that
// transfer, or the failure that ended the card's current action.
std::int32_t USB_Flush(std::int32_t card);

// Whether actions collect their writes into one transfer (false when QUORVEX_UNBATCHED=1 was set
// at load); tests switch it.
bool batching_enabled();
void set_batching(bool on);

// Blocks up to this size join the pending writes of an action; larger ones go out on their own,
// straight from the caller's buffer.
constexpr std::size_t kCoalescedBlockLimit = 64 * 1024;

// Handle stored for a card, or nullptr (also for numbers outside 1..10).
d2xx::FT_HANDLE card_handle(std::int32_t card);

// 0 for an open card; QVX_BAD_CARD_NUMBER or QVX_CARD_NOT_OPEN otherwise, as every transfer to it
// would answer.
std::int32_t card_open_status(std::int64_t card);

// Case-folded comparison of a description cut at its first '_' with a card name (ASCII letters
// only are folded).
bool description_matches(std::string_view description, std::string_view card_name);

}  // namespace qvx
