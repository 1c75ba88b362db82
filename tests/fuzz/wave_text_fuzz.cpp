// libFuzzer target of the waveform text reader. The input chooses the limits, the line selection
// and the read buffer size, the rest is the file's text. The reader's result must equal that of a
// plain reader (a string per line, of the text as far as the reader reads it) and be the same
// whether the text is converted whole or in pieces; every outcome is a value list or one of the
// error texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "waveforms/wave_text.h"

namespace {

using namespace qvx::waves;

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

// The notation, written out plainly.
std::optional<std::int64_t> plain_integer(const std::string& line) {
    if (line.size() >= 256) return std::nullopt;
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return std::nullopt;
    bool negative = false;
    if (line[i] == '+' || line[i] == '-') negative = line[i++] == '-';
    int base = 10;
    if (line.compare(i, 2, "0x") == 0 || line.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (i < line.size() && std::string_view("$xX%&").find(line[i]) != std::string::npos) {
        base = line[i] == '%' ? 2 : line[i] == '&' ? 8 : 16;
        ++i;
    }
    if (i >= line.size()) return std::nullopt;
    __int128 value = 0;
    for (; i < line.size(); ++i) {
        const std::string_view digits = "0123456789abcdef";
        const std::string_view upper = "0123456789ABCDEF";
        auto d = digits.find(line[i]);
        if (d == std::string_view::npos) d = upper.find(line[i]);
        if (d == std::string_view::npos || static_cast<int>(d) >= base) return std::nullopt;
        value = value * base + static_cast<int>(d);
        if (value > (std::int64_t{1} << 32)) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < -2147483648LL || value > 2147483647LL) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::string quoted(const std::string& line) {
    return line.size() <= 1024 ? line : line.substr(0, 1024) + "...";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    ReaderLimits limits;
    limits.min_lines = data[0] % 4;
    limits.max_lines = 1 + data[1] % 80;
    limits.line_multiple = 1 + (data[0] >> 2) % 16;
    limits.values = (data[0] & 0x40) ? SampleValues::Low16 : SampleValues::Checked16;
    LineSelection selection;
    if (data[2] & 1) selection = {static_cast<std::size_t>(data[2] >> 2), (data[2] & 2) != 0};
    const std::size_t room = (data[3] & 0x80) ? limits.max_lines : data[3] % 90;
    const std::size_t piece = 512 + data[3] % 64 * 7;
    const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);

    std::vector<std::uint16_t> whole(room), pieces(room);
    const ReadResult a = parse_wave_text(text, limits, whole, selection);
    const ReadResult b = parse_wave_text_in_pieces(text, piece, limits, pieces, selection);
    check(a.outcome == b.outcome && a.lines == b.lines && a.samples == b.samples &&
          a.error_line == b.error_line && a.message == b.message);

    // The plain reader, of the text as far as the largest text the limits could accept: the lines
    // taken (all of max_lines, or the count when smaller), 257 bytes each, and one line more.
    const std::size_t most_lines =
        selection.count ? std::min(limits.max_lines, *selection.count) : limits.max_lines;
    const std::vector<std::string> lines = split_lines(text.substr(0, (most_lines + 1) * 257));
    check(a.lines == lines.size());
    std::size_t taken = lines.size();
    if (selection.count) {
        taken = selection.short_file_is_error ? *selection.count
                                              : std::min(*selection.count, lines.size());
    }
    if (taken < limits.min_lines || taken > limits.max_lines || taken % limits.line_multiple != 0 ||
        taken > room) {
        check(a.outcome == ReadOutcome::LineCountRefused && a.message.empty());
        return 0;
    }
    for (std::size_t k = 0; k < std::min(taken, lines.size()); ++k) {
        const auto value = plain_integer(lines[k]);
        if (!value) {
            check(a.outcome == ReadOutcome::InvalidInteger && a.error_line == k &&
                  a.message == "\"" + quoted(lines[k]) + "\" is an invalid integer");
            return 0;
        }
        if (limits.values == SampleValues::Checked16 && (*value < 0 || *value > 65535)) {
            check(a.outcome == ReadOutcome::RangeError && a.error_line == k &&
                  a.message == "Range check error");
            return 0;
        }
        check(whole[k] == static_cast<std::uint16_t>(*value & 0xFFFF) && pieces[k] == whole[k]);
    }
    if (taken > lines.size()) {
        check(a.outcome == ReadOutcome::TooFewLines &&
              a.message == "List index (" + std::to_string(lines.size()) + ") out of bounds");
        return 0;
    }
    check(a.outcome == ReadOutcome::Ok && a.samples == taken && a.message.empty());
    return 0;
}
