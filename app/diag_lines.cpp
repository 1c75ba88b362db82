/*
 * Builds the memo's texts from values the callers already hold: device records, statuses, elapsed
 * times and queue levels. Nothing here writes to the memo, and the register dump reaches the
 * registers only through the callback it is given. Small local helpers supply the card prefix, the
 * hexadecimal form and the timing suffix, so these look the same across the lines.
 */
#include "app/diag_lines.h"

#include <array>
#include <cstdio>

#include "driver/accessors.h"

namespace app {
namespace {

std::string card(std::int32_t number) {
    return "Quorvex #" + std::to_string(number);
}

// Upper-case hexadecimal with at least `digits` digits.
std::string hex(std::uint32_t value, int digits) {
    // The digit count is a minimum, not a limit: 0x1A with 4 digits gives "001A", while 0x12345
    // keeps its five. A 32-bit value needs at most 8 digits, so 16 bytes hold the text and its NUL
    // for the widths used here, 4 and 8.
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%0*X", digits, static_cast<unsigned>(value));
    return text.data();
}

std::string elapsed(std::uint32_t milliseconds) {
    return "mSec = " + std::to_string(milliseconds);
}

}  // namespace

std::string serial_text(const FT_Device_Info_Node& details) {
    return std::string(qvx::fixed_text(details.SerialNumber, sizeof details.SerialNumber));
}

std::string description_text(const FT_Device_Info_Node& details) {
    return std::string(qvx::fixed_text(details.Description, sizeof details.Description));
}

std::string detected_line(std::int32_t number, const FT_Device_Info_Node& details) {
    return card(number) + " Detected, S/N = " + serial_text(details) +
           ", Desc = " + description_text(details);
}

std::string serial_label_text(const FT_Device_Info_Node& details) {
    // The number shown as the Veltrane S/N is the record's Description field; its SerialNumber
    // field is the USB one.
    return "Veltrane S/N = " + description_text(details) + ", USB S/N = " + serial_text(details);
}

// Tries ever shorter captions and returns the first that fits, so as many characters as possible
// stay. Each candidate is measured whole, because characters may differ in width.
std::string fitted_serial_label(const FT_Device_Info_Node& details, const TextWidth& width_of,
                                int available) {
    const std::string full = serial_label_text(details);
    if (width_of(full) <= available) return full;
    const std::string description = description_text(details);
    const std::string serial = serial_text(details);
    constexpr std::string_view kCut = "...";
    // The decrement happens in the test, so the first try keeps one character less than the full
    // description and the last keeps none; the unsigned counter is not used after it wraps.
    for (std::size_t keep = description.size(); keep-- > 0;) {
        // An odd count gives the extra character to the start: with "ABCDEFGH" and keep 5, head is
        // 3 and the tail 2, giving "ABC...GH".
        const std::size_t head = (keep + 1) / 2;
        const std::string text =
            "Veltrane S/N = " + description.substr(0, head) + std::string(kCut) +
            description.substr(description.size() - (keep - head)) + ", USB S/N = " + serial;
        if (width_of(text) <= available) return text;
    }
    const std::string shortest = "Veltrane S/N = " + std::string(kCut) + ", USB S/N = " + serial;
    // Reached when even a caption without any description is too wide. Now characters go from the
    // end, the USB serial number first, and "..." marks the cut.
    for (std::size_t keep = shortest.size(); keep-- > 0;) {
        const std::string text = shortest.substr(0, keep) + std::string(kCut);
        if (width_of(text) <= available) return text;
    }
    // Not even "..." alone fits, so the label stays empty.
    return {};
}

std::vector<std::string> detail_lines(std::int32_t number, const FT_Device_Info_Node& details) {
    // Bits 0 and 1 of Flags are spelled out below the raw number: Flags = 3 reads OPEN and HIGH,
    // Flags = 0 reads CLOSED and FULL.
    std::vector<std::string> lines = {
        card(number),
        "-------------------",
        "Flags        = " + std::to_string(details.Flags),
        (details.Flags & 1u) ? "  USB Port   = OPEN" : "  USB Port   = CLOSED",
        (details.Flags & 2u) ? "  USB Speed  = HIGH" : "  USB Speed  = FULL",
    };
    // Other device types get no line, so the list has 11 entries for type 8 and 10 otherwise.
    if (details.DeviceType == 8) lines.emplace_back("DeviceType   = FT232");
    lines.push_back("ID           = " + std::to_string(details.ID));
    lines.push_back("LocID        = " + std::to_string(details.LocID));
    lines.push_back("SerialNumber = " + serial_text(details));
    lines.push_back("Description  = " + description_text(details));
    lines.push_back("DeviceHandle = $" + hex(details.DeviceHandle, 4));
    return lines;
}

std::string details_failed_line(std::int32_t number) {
    return card(number) + " FAILED to GetCardDetails. Device Not Found.";
}

std::string open_line(std::int32_t number, std::int32_t status, std::uint32_t milliseconds) {
    // Status 0 means success; the elapsed time is added in both cases, so a slow failure shows
    // too.
    if (status == 0) return card(number) + " Opened Successfully    " + elapsed(milliseconds);
    return card(number) + " Quorvex_Open failed. Status = " + std::to_string(status) + "  " +
           elapsed(milliseconds);
}

std::string close_line(std::int32_t number, std::int32_t status, std::uint32_t milliseconds) {
    if (status == 0) return card(number) + " Closed Successfully  " + elapsed(milliseconds);
    return card(number) + " Quorvex_Close failed. Status = " + std::to_string(status) + "  " +
           elapsed(milliseconds);
}

std::string reset_fpga_line(std::int32_t number, std::int32_t status) {
    if (status == 0) return card(number) + " Reset_FPGA Succeeded.";
    // The failure text does not name the card; number is used only on success.
    return "Quorvex_Reset_FPGA Failed. Status = " + std::to_string(status);
}

std::string write_register_line(std::int32_t number, std::int32_t status, std::string_view typed) {
    // Echoes the operator's own text after "$" instead of formatting the value again, so leading
    // zeros and letter case stay as typed.
    if (status == 0) return card(number) + " Quorvex_Write_Reg Succeeded. $" + std::string(typed);
    return "Quorvex_Write Failed. Status = " + std::to_string(status);
}

std::vector<std::string> register_dump_lines(const ShadowReader& shadow) {
    struct Row {
        const char* label;
        unsigned reg;
    };
    // Register numbers run from 0 to 6 and then jump to 15, so each row carries its own number
    // rather than relying on its position.
    static constexpr std::array<Row, 8> kRows = {{
        {"Cmd_Reg        = $", 0},
        {"Num_Blocks_Reg = $", 1},
        {"End_Addr_Reg   = $", 2},
        {"Ctrl_Reg       = $", 3},
        {"Last_QDR_CNT   = $", 4},
        {"kSEG_CODE_L    = $", 5},
        {"kSEG_CODE_U    = $", 6},
        {"Error_Reg      = $", 15},
    }};
    std::vector<std::string> lines = {"\n"};
    // Calls the reader once per row, in table order, and pads each value to 8 digits so that the
    // columns line up.
    for (const Row& row : kRows) lines.push_back(row.label + hex(shadow(row.reg), 8));
    return lines;
}

std::vector<std::string> fifo_status_lines(std::int32_t number, std::uint32_t rx_bytes,
                                           std::uint32_t tx_bytes) {
    return {card(number) + " FIFO Status:", "  RxBytes: $" + hex(rx_bytes, 8),
            "  TxBytes: $" + hex(tx_bytes, 8)};
}

}  // namespace app
