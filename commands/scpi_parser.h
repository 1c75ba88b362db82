// The parser of a program message (IEEE 488.2, chapter 7): message units separated by ';', each a
// header and program data separated by ','. Whitespace may stand around separators; data may also
// be separated by blanks alone, as the older messages write them ("WAVE 1 1 0 2047 2047 0 #...").
//
// A header is a common command ("*IDN?") or a list of nodes separated by ':', with an optional
// leading ':' (back to the root) and an optional '?' (a query). Each node is a mnemonic with an
// optional numeric suffix ("SOURce2"). Program data are decimal numbers with an optional suffix
// (unit and multiplier: "1.5GHZ", "10 MS"), numbers in another base ("#HFF", "#B101", "#Q17"),
// character data ("MAX", "ON"), strings in double or single quotes (the quote doubled inside),
// and the definite-length blocks the reader took out of the text (MessageReader).
//
// The parser walks the text once, unit by unit; each unit is parsed when the previous one has
// run, so that a fault in a later unit leaves the earlier ones done. A syntax fault throws
// CommandError; the rest of the message is then dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::cmd {

struct HeaderNode {
    std::string_view name;    // without its suffix
    std::int64_t suffix = 0;  // 0: none written
};

enum class DataKind { Number, Character, String, Block };

struct ProgramDatum {
    DataKind kind = DataKind::Number;
    std::string_view text;    // as written (a string with its quotes; empty for a block)
    double number = 0;        // Number: the value without the suffix's multiplier
    std::string_view suffix;  // Number: the suffix as written ("GHZ", "ms"), may be empty
    bool integral = false;    // Number: written without a point or exponent (or in another base)
    std::string string;       // String: its value
    std::size_t block = 0;    // Block: its number in the message (0: the first)
};

struct ProgramUnit {
    std::string_view header;  // as written, '?' included
    bool common = false;      // "*..."
    bool query = false;
    bool rooted = false;            // began with ':'
    std::vector<HeaderNode> nodes;  // empty for a common command
    std::vector<ProgramDatum> data;
};

class MessageParser {
  public:
    // text: the message without its blocks; block_at: the offset of each block in it.
    MessageParser(std::string_view text, std::span<const std::size_t> block_at);

    // The next unit; false when the message has no more. Throws CommandError (a command error,
    // -100 to -199) for a unit that is not well formed.
    bool next(ProgramUnit& unit);

    // True when what has not been parsed yet asks for a reply (holds a '?'), for a message whose
    // parsing stopped at a fault.
    bool rest_asks() const;

  private:
    bool at_block() const;
    void skip_blanks();
    void parse_header(ProgramUnit& unit);
    void parse_datum(ProgramDatum& datum);
    void parse_number(ProgramDatum& datum);
    void parse_based_number(ProgramDatum& datum);
    void parse_string(ProgramDatum& datum);

    std::string_view text_;
    std::span<const std::size_t> block_at_;
    std::size_t pos_ = 0;
    std::size_t next_block_ = 0;
    bool done_ = false;
};

// The multiplier of a suffix's leading letters for a unit ("GHZ" with unit "HZ": 1e9; "MHZ": 1e6,
// as SCPI reads M before HZ; "MS" with unit "S": 1e-3). False when the suffix is not the unit,
// with or without a multiplier (letter case ignored).
bool suffix_multiplier(std::string_view suffix, std::string_view unit, double& multiplier);

}  // namespace qvx::cmd
