/*
 * Cuts the text of a program message into units, one per call of next(), each with a header and
 * typed data. next() runs parse_header() and then parse_datum(), which picks a routine by the
 * first character, until a ';' or the end. They share pos_, the place reached in the text, and
 * next_block_, the first block not yet taken. A fault thrown on the way leaves the parser
 * finished. suffix_multiplier() stands apart and works on a suffix the parser delivered.
 */
#include "commands/scpi_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "commands/arguments.h"
#include "commands/command_error.h"

namespace qvx::cmd {
namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Where char is signed, bytes from 0x80 up are negative and would pass as blanks without the cast.
bool is_blank(char c) {
    return c != '\n' && static_cast<unsigned char>(c) <= 32;
}

[[noreturn]] void fail(ErrorCode code, const std::string& text) {
    throw CommandError(code, text);
}

}  // namespace

// Neither argument is copied and the units hold views into the text, so the caller keeps both
// alive. The offsets must ascend, since next_block_ only moves forward.
MessageParser::MessageParser(std::string_view text, std::span<const std::size_t> block_at)
    : text_(text), block_at_(block_at) {}

// A block has only an offset here, which equals text_.size() when the block ends the message.
// Tests for the end of the text therefore go together with this one.
bool MessageParser::at_block() const {
    return next_block_ < block_at_.size() && block_at_[next_block_] == pos_;
}

void MessageParser::skip_blanks() {
    while (pos_ < text_.size() && !at_block() && is_blank(text_[pos_])) ++pos_;
}

bool MessageParser::rest_asks() const {
    return text_.find('?', pos_) != std::string_view::npos;
}

bool MessageParser::next(ProgramUnit& unit) {
    if (done_) return false;
    unit.header = {};
    unit.common = unit.query = unit.rooted = false;
    unit.nodes.clear();
    unit.data.clear();
    skip_blanks();
    // Only blanks left is the normal end, so "*CLS;" gives one unit and no error.
    if (pos_ >= text_.size() && !at_block()) {
        done_ = true;
        return false;
    }
    // The whole unit is consumed even when it fails: the caller stops at the fault.
    done_ = true;
    parse_header(unit);
    skip_blanks();
    if (pos_ < text_.size() || at_block()) {
        // At the end of the text a block must be waiting, so the test is false whatever character
        // it reads; the fallback index only keeps the access in range.
        if (text_[pos_ < text_.size() ? pos_ : text_.size() - 1] == ';' && !at_block()) {
            // no data
        } else {
            while (true) {
                unit.data.emplace_back();
                parse_datum(unit.data.back());
                skip_blanks();
                if (at_block()) continue;  // blank-separated data
                if (pos_ >= text_.size()) break;
                const char c = text_[pos_];
                if (c == ';') break;
                if (c == ',') {
                    ++pos_;
                    skip_blanks();
                    // A comma calls for another datum: "1,,2" and "1," fail here, but a block
                    // right after the comma is one, even at the end of the text.
                    if ((pos_ >= text_.size() || text_[pos_] == ';' || text_[pos_] == ',') &&
                        !at_block())
                        fail(ErrorCode::MissingParameter, "Missing parameter;empty parameter");
                    continue;
                }
                // Blank-separated data of the older messages: another datum must begin here.
                if (pos_ > 0 && is_blank(text_[pos_ - 1]) &&
                    (is_digit(c) || c == '+' || c == '-' || c == '.' || c == '"' || c == '\'' ||
                     c == '#'))
                    continue;
                fail(ErrorCode::InvalidSeparator,
                     "Invalid separator;after parameter " + std::to_string(unit.data.size()));
            }
        }
    }
    // done_ was set before parsing, so only a ';' reached without a fault lets the next call go
    // on. After a throw next() returns false.
    if (pos_ < text_.size() && text_[pos_] == ';') {
        ++pos_;
        done_ = false;
    }
    return true;
}

void MessageParser::parse_header(ProgramUnit& unit) {
    if (at_block())
        fail(ErrorCode::BlockNotAllowed, "Block data not allowed;block in place of a header");
    // ":*ESE" is taken as "*ESE": a common command has no path to return to.
    if (text_[pos_] == ':' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') ++pos_;
    const std::size_t start = pos_;
    if (text_[pos_] == '*') {
        unit.common = true;
        ++pos_;
        const std::size_t name = pos_;
        while (pos_ < text_.size() && is_letter(text_[pos_])) ++pos_;
        if (pos_ == name) fail(ErrorCode::SyntaxError, "Syntax error;'*' without a name");
    } else {
        if (text_[pos_] == ':') {
            unit.rooted = true;
            ++pos_;
        }
        while (true) {
            const std::size_t name = pos_;
            if (pos_ >= text_.size() || !is_letter(text_[pos_]))
                fail(ErrorCode::SyntaxError, "Syntax error;header node must begin with a letter");
            while (pos_ < text_.size() && (is_letter(text_[pos_]) || text_[pos_] == '_')) ++pos_;
            HeaderNode node{text_.substr(name, pos_ - name), 0};
            const std::size_t digits = pos_;
            while (pos_ < text_.size() && (is_digit(text_[pos_]) || text_[pos_] == '_')) ++pos_;
            if (pos_ > digits) {
                const std::string_view number = text_.substr(digits, pos_ - digits);
                // Digits alone are a suffix: "SOURce2" becomes the name "SOURce" with suffix 2. A
                // '_' among them makes them part of the name: "CH1_2" stays whole, with suffix 0.
                if (number.find('_') != std::string_view::npos) {
                    // A name such as PWR_DWN keeps its digits and underscores.
                    node.name = text_.substr(name, pos_ - name);
                } else {
                    std::int64_t value = 0;
                    const auto result =
                        std::from_chars(number.data(), number.data() + number.size(), value);
                    // -1 marks a suffix that was written but is zero or too large for 64 bits,
                    // which keeps it apart from 0, none written.
                    node.suffix = result.ec == std::errc{} && value > 0 ? value : -1;
                }
            }
            unit.nodes.push_back(node);
            if (pos_ < text_.size() && text_[pos_] == ':' && !at_block()) {
                ++pos_;
                continue;
            }
            break;
        }
    }
    if (pos_ < text_.size() && text_[pos_] == '?' && !at_block()) {
        unit.query = true;
        ++pos_;
    }
    unit.header = text_.substr(start, pos_ - start);
    // Only a blank, a ';', a block or the end may follow a header, so "VOLT,5" fails at the comma.
    if (pos_ < text_.size() && !at_block() && !is_blank(text_[pos_]) && text_[pos_] != ';') {
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        fail(ErrorCode::InvalidCharacter,
             c >= 32 && c < 127
                 ? "Invalid character;'" + std::string(1, text_[pos_]) + "' in header"
                 : "Invalid character;in header");
    }
}

void MessageParser::parse_datum(ProgramDatum& datum) {
    if (at_block()) {
        datum.kind = DataKind::Block;
        // pos_ stays, as the block has no text to pass. Without the step of next_block_, next()
        // would read the same block again and again.
        datum.block = next_block_++;
        datum.text = {};
        return;
    }
    const char c = text_[pos_];
    if (is_digit(c) || c == '+' || c == '-' || c == '.') {
        parse_number(datum);
    } else if (c == '#') {
        parse_based_number(datum);
    } else if (is_letter(c)) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !at_block() &&
               (is_letter(text_[pos_]) || is_digit(text_[pos_]) || text_[pos_] == '_'))
            ++pos_;
        datum.kind = DataKind::Character;
        datum.text = text_.substr(start, pos_ - start);
    } else if (c == '"' || c == '\'') {
        parse_string(datum);
    } else {
        const unsigned char u = static_cast<unsigned char>(c);
        fail(ErrorCode::InvalidCharacter,
             u >= 32 && u < 127 ? "Invalid character;'" + std::string(1, c) + "' in parameter"
                                : "Invalid character;in parameter");
    }
}

// Scans ahead with i and moves pos_ only once the value is converted, so a fault there leaves pos_
// at the start of the number.
void MessageParser::parse_number(ProgramDatum& datum) {
    const std::size_t start = pos_;
    std::size_t i = pos_;
    if (text_[i] == '+' || text_[i] == '-') ++i;
    std::size_t digits = 0;
    bool integral = true;
    while (i < text_.size() && is_digit(text_[i])) ++i, ++digits;
    if (i < text_.size() && text_[i] == '.') {
        integral = false;
        ++i;
        while (i < text_.size() && is_digit(text_[i])) ++i, ++digits;
    }
    if (digits == 0) fail(ErrorCode::InvalidNumber, "Invalid character in number;no digits");
    // An exponent: E, optional blanks and sign, digits (a suffix such as "EX" is not one).
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        // j tries the exponent and i follows only if digits are found: "1.5E 3" gives 1500, while
        // in "2EXHZ" i stays before the E and "EXHZ" becomes the suffix.
        std::size_t j = i + 1;
        while (j < text_.size() && text_[j] == ' ') ++j;
        if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
        if (j < text_.size() && is_digit(text_[j])) {
            while (j < text_.size() && is_digit(text_[j])) ++j;
            i = j;
            integral = false;
        }
    }
    std::string mantissa(text_.substr(start, i - start));
    // std::from_chars accepts neither blanks inside a number nor a leading '+', so both are kept
    // from it: "+1.5E 3" is converted as "1.5E3".
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), ' '), mantissa.end());
    const char* first = mantissa.data() + (mantissa[0] == '+' ? 1 : 0);
    double value = 0;
    const auto result = std::from_chars(first, mantissa.data() + mantissa.size(), value);
    if (result.ec != std::errc{} || result.ptr != mantissa.data() + mantissa.size() ||
        !std::isfinite(value))
        fail(ErrorCode::NumericData,
             "Numeric data error;" + std::string(text_.substr(start, i - start)));
    pos_ = i;
    datum.kind = DataKind::Number;
    datum.number = value;
    datum.integral = integral;
    datum.text = text_.substr(start, i - start);
    // A suffix: letters (and '/' between them) after optional blanks.
    std::size_t j = pos_;
    // The test of at_block(), made at j because pos_ must not move yet. When no letter follows,
    // the blanks are left for next(), which reads "1 2" as two data.
    while (j < text_.size() && is_blank(text_[j]) &&
           !(next_block_ < block_at_.size() && block_at_[next_block_] == j))
        ++j;
    if (j < text_.size() && is_letter(text_[j]) &&
        !(next_block_ < block_at_.size() && block_at_[next_block_] == j)) {
        const std::size_t from = j;
        while (j < text_.size() && (is_letter(text_[j]) || text_[j] == '/') &&
               !(next_block_ < block_at_.size() && block_at_[next_block_] == j))
            ++j;
        datum.suffix = text_.substr(from, j - from);
        pos_ = j;
    } else {
        datum.suffix = {};
    }
}

void MessageParser::parse_based_number(ProgramDatum& datum) {
    const std::size_t start = pos_;
    if (pos_ + 1 >= text_.size())
        fail(ErrorCode::NumericData, "Numeric data error;'#' without a base");
    const char base_letter = static_cast<char>(text_[pos_ + 1] & ~0x20);
    const int base = base_letter == 'H' ? 16 : base_letter == 'Q' ? 8 : base_letter == 'B' ? 2 : 0;
    if (base == 0) fail(ErrorCode::NumericData, "Numeric data error;'#' without a base");
    pos_ += 2;
    const std::size_t digits = pos_;
    std::uint64_t value = 0;
    while (pos_ < text_.size() && !at_block()) {
        const char c = text_[pos_];
        int d = -1;
        if (is_digit(c))
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0) break;
        // A digit too big for the base is a fault, as the 2 in "#B12"; a character that is no
        // hexadecimal digit just ends the number and is left to next().
        if (d >= base)
            fail(ErrorCode::InvalidNumber, "Invalid character in number;digit out of base");
        // Checked before the multiplication: from at most 2^52, one more digit gives at most 2^56
        // + 15, which fits in 64 bits. "#HFF" goes 15, then 15 * 16 + 15 = 255.
        if (value > (std::uint64_t{1} << 52))
            fail(ErrorCode::NumericData, "Numeric data error;too large");
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        ++pos_;
    }
    if (pos_ == digits) fail(ErrorCode::NumericData, "Numeric data error;no digits");
    datum.kind = DataKind::Number;
    datum.number = static_cast<double>(value);
    datum.integral = true;
    datum.suffix = {};
    datum.text = text_.substr(start, pos_ - start);
}

void MessageParser::parse_string(ProgramDatum& datum) {
    const char quote = text_[pos_];
    const std::size_t start = pos_;
    std::string value;
    ++pos_;
    while (true) {
        if (pos_ >= text_.size() || at_block())
            fail(ErrorCode::StringData, "Invalid string data;string not closed");
        const char c = text_[pos_++];
        if (c == quote) {
            // Two quotes in a row stand for one: 'it''s' gives it's, while text keeps the form as
            // written.
            if (pos_ < text_.size() && text_[pos_] == quote && !at_block()) {
                value.push_back(quote);
                ++pos_;
                continue;
            }
            break;
        }
        value.push_back(c);
    }
    datum.kind = DataKind::String;
    datum.string = std::move(value);
    datum.text = text_.substr(start, pos_ - start);
}

// Splits the unit off the end and looks up the rest as a whole word: "GHZ" with "HZ" leaves "G",
// 1e9. On false, multiplier is left as it was.
bool suffix_multiplier(std::string_view suffix, std::string_view unit, double& multiplier) {
    if (suffix.size() < unit.size() || !same_word(suffix.substr(suffix.size() - unit.size()), unit))
        return false;
    const std::string_view prefix = suffix.substr(0, suffix.size() - unit.size());
    struct Prefix {
        std::string_view name;
        double factor;
    };
    static constexpr Prefix kPrefixes[] = {
        {"", 1},    {"EX", 1e18}, {"PE", 1e15}, {"T", 1e12}, {"G", 1e9},   {"MA", 1e6},
        {"K", 1e3}, {"M", 1e-3},  {"U", 1e-6},  {"N", 1e-9}, {"P", 1e-12}, {"F", 1e-15},
    };
    // SCPI reads "MHZ" as megahertz (and "MOHM" as megaohm): M before HZ is mega.
    if (same_word(prefix, "M") && same_word(unit, "HZ")) {
        multiplier = 1e6;
        return true;
    }
    for (const Prefix& p : kPrefixes) {
        if (same_word(prefix, p.name)) {
            multiplier = p.factor;
            return true;
        }
    }
    return false;
}

}  // namespace qvx::cmd
