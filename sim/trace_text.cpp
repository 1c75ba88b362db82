/*
 * Converts both ways between the values of a call and the text of a trace line. Writing needs no
 * more than hex and hex_bytes. Reading goes through parse_line, which splits a line into fields,
 * looks up the first one in a keyword table, checks the field count and only then converts the
 * fields with the small parsers above it. The functions share nothing but constant tables, so
 * lines can be parsed in any order.
 */
#include "sim/trace_text.h"

#include <array>
#include <charconv>

namespace sim::trace {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

struct Keyword {
    std::string_view word;
    Kind kind;
    // Counts the device and the status too: "write 0 0aff 0" has 3.
    std::size_t fields;  // after the keyword
};

// The largest count here, 8 for detail, fixes the size of the fields array in parse_line at 9. A
// keyword with more fields needs a larger array there.
constexpr std::array<Keyword, 10> kKeywords = {{
    {"list", Kind::List, 2},
    {"detail", Kind::Detail, 8},
    {"open", Kind::Open, 2},
    {"close", Kind::Close, 2},
    {"bitmode", Kind::BitMode, 4},
    {"timeouts", Kind::Timeouts, 4},
    {"write", Kind::Write, 3},
    {"read", Kind::Read, 4},
    {"status", Kind::Status, 5},
    {"meet", Kind::Meet, 2},
}};

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is not what either trace writes
}

// Eight hexadecimal digits at most fill 32 bits, so the length check rules out overflow. Comparing
// end with the field's end refuses trailing characters: "12g" stops at the g. On such a failure
// value may already have been written.
bool number(std::string_view field, std::uint32_t& value) {
    if (field.empty() || field.size() > 8) return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    return error == std::errc() && end == field.data() + field.size() &&
           digit_value(field.front()) >= 0;  // from_chars takes upper case; the trace never does
}

bool optional_number(std::string_view field, std::optional<std::uint32_t>& value) {
    if (field == "-") {
        value.reset();
        return true;
    }
    // Parsed into a local first, so value keeps its old content when the field is refused.
    std::uint32_t v = 0;
    if (!number(field, v)) return false;
    value = v;
    return true;
}

// Checks all digits before it sizes the vector; on failure bytes is left empty. "0aff" gives the
// two bytes 0x0a and 0xff, while "0af" fails for its odd length.
bool bytes_of(std::string_view field, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (field == "-") return true;
    if (field.empty() || field.size() % 2 != 0) return false;
    for (char c : field) {
        if (digit_value(c) < 0) return false;
    }
    bytes.resize(field.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(digit_value(field[2 * i]) << 4 |
                                             digit_value(field[2 * i + 1]));
    }
    return true;
}

}  // namespace

std::string hex(std::uint64_t value) {
    // 64 bits need at most 16 hexadecimal digits, so to_chars cannot run out of room. Leading
    // zeros are not written: 10 gives "a", 0 gives "0".
    char text[16];
    const auto result = std::to_chars(std::begin(text), std::end(text), value, 16);
    return std::string(text, result.ptr);
}

// Each byte takes two digits, high half first, so 10 gives "0a". For no bytes the result is empty,
// which parse_line refuses as a field; a line needs "-" in that place.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

bool parse_line(std::string_view line, Call& call, std::string& error) {
    std::array<std::string_view, 9> fields;
    std::size_t count = 0;
    // The <= lets an empty line or a trailing space produce an empty field, which is then refused.
    // For "close 0 0" at goes 0, 6, 8 and then 10, past the size of 9, with three fields found.
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (count == fields.size()) {
            error = "too many fields";
            return false;
        }
        fields[count++] = line.substr(at, end - at);
        if (fields[count - 1].empty()) {
            error = "an empty field (fields are separated by one space)";
            return false;
        }
        at = end + 1;
    }
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords) {
        if (k.word == fields[0]) keyword = &k;
    }
    if (keyword == nullptr) {
        error = "unknown call \"" + std::string(fields[0].substr(0, 16)) + "\"";
        return false;
    }
    if (count != keyword->fields + 1) {
        error =
            std::string(keyword->word) + " takes " + std::to_string(keyword->fields) + " fields";
        return false;
    }
    // Clears what an earlier line left in a reused call. Failures above this point leave call
    // untouched; later ones leave it partly filled.
    call = Call{};
    call.kind = keyword->kind;
    // Returns before the conversions, so the two fields of a meet line are counted but not read as
    // numbers.
    if (call.kind == Kind::Meet) return true;
    const auto bad = [&](std::string_view what) {
        error = std::string(keyword->word) + ": " + std::string(what);
        return false;
    };
    if (!number(fields[1], call.device)) return bad("the device is not a hexadecimal number");
    // The status is the last field of every remaining kind, hence count - 1 and not a fixed index.
    if (!number(fields[count - 1], call.status)) return bad("the status is not a number");
    switch (call.kind) {
        case Kind::List:
        case Kind::Open:
        case Kind::Close:
        case Kind::Meet:
            break;
        case Kind::BitMode:
        case Kind::Timeouts:
            for (std::size_t i = 0; i < 2; ++i) {
                std::uint32_t value = 0;
                if (!number(fields[2 + i], value)) return bad("a value is not a number");
                call.values[i] = value;
            }
            break;
        case Kind::Write:
            if (!bytes_of(fields[2], call.bytes)) return bad("the bytes are not hex pairs");
            break;
        case Kind::Read: {
            std::uint32_t asked = 0;
            if (!number(fields[2], asked)) return bad("the count asked for is not a number");
            call.values[0] = asked;
            if (!bytes_of(fields[3], call.bytes)) return bad("the bytes are not hex pairs");
            // Fewer bytes than asked for are accepted, as a read may return short.
            if (call.bytes.size() > asked) return bad("more bytes than were asked for");
            break;
        }
        case Kind::Status:
            for (std::size_t i = 0; i < 3; ++i) {
                if (!optional_number(fields[2 + i], call.values[i]))
                    return bad("a count is neither a number nor -");
            }
            break;
        case Kind::Detail:
            for (std::size_t i = 0; i < 4; ++i) {
                if (!optional_number(fields[2 + i], call.values[i]))
                    return bad("a value is neither a number nor -");
            }
            if (!bytes_of(fields[6], call.bytes) || !bytes_of(fields[7], call.description))
                return bad("a text is not hex pairs");
            break;
    }
    return true;
}

}  // namespace sim::trace
