#include "commands/message_route.h"

#include <charconv>
#include <string_view>

#include "commands/arguments.h"
#include "commands/line_tokens.h"
#include "commands/scpi_header.h"
#include "driver/quorvex_api.h"

namespace qvx::cmd {
namespace {

using Kind = MessageRoute::Kind;

// The token at `index` of a line whose tokens are separated by blanks (or commas in the waveform
// messages); empty when the line has fewer.
std::string_view token(std::string_view line, std::size_t index, bool commas) {
    const auto separates = [commas](char c) { return is_separator(c) || (commas && c == ','); };
    std::size_t i = 0;
    for (std::size_t n = 0;; ++n) {
        while (i < line.size() && separates(line[i])) ++i;
        if (i == line.size()) return {};
        std::size_t end = i;
        while (end < line.size() && !separates(line[end])) ++end;
        if (n == index) return line.substr(i, end - i);
        i = end;
    }
}

MessageRoute card_route(std::string_view text) {
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size() ||
        value < 1 || value > QVX_MAX_CARDS)
        return {};  // no valid card: the message reports the error itself
    return {Kind::Card, static_cast<std::int32_t>(value)};
}

}  // namespace

MessageRoute route_of(const Session&, const ReadEvent& event) {
    if (event.error != ErrorCode::None) return {};
    const std::string_view text = event.text;
    const std::string_view header = token(text, 0, false);
    if (header.empty()) return {};
    if (header.front() == '*') return {};
    for (const char* pattern :
         {"SYSTem:ERRor[:NEXT]?", "CARD:COUNt?", "CARD:LIST?", "SEGment:ADD", "SEGment:CLEar"}) {
        if (header_matches(pattern, header)) return {};
    }
    for (const char* pattern : {"CLOCk?", "RUN:STATus?", "WAVE", "SEGment:DOWNload"}) {
        if (header_matches(pattern, header)) return card_route(token(text, 1, true));
    }
    if (same_word(header, "unload_api")) return {Kind::Every, 0};
    // A command-file line: its first argument is the card.
    if (header.back() != '?') {
        const MessageRoute route = card_route(token(text, 1, false));
        if (route.kind == Kind::Card) return route;
    }
    return {Kind::Every, 0};
}

}  // namespace qvx::cmd
