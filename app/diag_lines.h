// The text lines that the diagnostics memo receives from the card listing, the details, open,
// close, FPGA reset, register write, register dump and queue-level commands and from the board
// reset sequence. Card-numbered lines begin with "Quorvex #" and the card number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card_startup.h"
#include "driver/quorvex_api.h"

namespace app {

// Fixed messages.
inline constexpr std::string_view kNoCardsAtStart = "No Qvx cards found.";
inline constexpr std::string_view kNoCardsInReset = "NO Quorvex cards found.";
inline constexpr std::string_view kNoCardsListed = "NO Quorvex CARDS FOUND.";
inline constexpr std::string_view kNoSerialAvailable = "No SN Available";
inline constexpr std::string_view kNoBoardFound = "No Board Found.";

// The texts of a card-details record, each up to its first NUL.
std::string serial_text(const FT_Device_Info_Node& details);
std::string description_text(const FT_Device_Info_Node& details);

// "Quorvex #n Detected, S/N = <serial>, Desc = <description>"
std::string detected_line(std::int32_t card, const FT_Device_Info_Node& details);
// Caption of the serial-number label for a found card.
std::string serial_label_text(const FT_Device_Info_Node& details);
// The caption cut to fit `available` (in the units of `width_of`): the description loses
// characters from its middle, marked "...", so that its start, its end and the whole USB serial
// number stay readable; only when the description is gone does the caption lose its end.
using TextWidth = std::function<int(std::string_view text)>;
std::string fitted_serial_label(const FT_Device_Info_Node& details, const TextWidth& width_of,
                                int available);

// The full USB details of a card, one entry per memo line.
std::vector<std::string> detail_lines(std::int32_t card, const FT_Device_Info_Node& details);
std::string details_failed_line(std::int32_t card);

std::string open_line(std::int32_t card, std::int32_t status, std::uint32_t milliseconds);
std::string close_line(std::int32_t card, std::int32_t status, std::uint32_t milliseconds);
std::string reset_fpga_line(std::int32_t card, std::int32_t status);
// typed: the value text exactly as the operator typed it.
std::string write_register_line(std::int32_t card, std::int32_t status, std::string_view typed);

// The dump of the driver's register shadows: a line holding one line feed, then eight lines.
using ShadowReader = std::function<std::uint32_t(unsigned reg)>;
std::vector<std::string> register_dump_lines(const ShadowReader& shadow);

// Queue levels of a card's bridge (shown only when the status read succeeded).
std::vector<std::string> fifo_status_lines(std::int32_t card, std::uint32_t rx_bytes,
                                           std::uint32_t tx_bytes);

// Results of the board reset sequence's initialisation of card i (shared with quorvex-cmd).
using qvx::cards::init_failed_line;
using qvx::cards::init_succeeded_line;

}  // namespace app
