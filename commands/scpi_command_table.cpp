/*
 * Holds the command table and finds the row that a parsed header names. The pattern texts are
 * split into nodes once, on first use, into a list that runs index for index with the table. A
 * lookup goes row by row and takes the first that has the wanted form, command or query, and whose
 * nodes fit; headers with '*' are compared as single words instead. Within a message the lookup of
 * a unit comes before the step that moves the path on, because the match tells whether the old
 * path was used.
 */
#include "commands/scpi_command_table.h"

#include <array>
#include <string>

#include "commands/arguments.h"

namespace qvx::cmd {
namespace {

using enum ScpiOp;
constexpr ScpiTouch kNone = ScpiTouch::None;
constexpr ScpiTouch kCard = ScpiTouch::Card;
constexpr ScpiTouch kEvery = ScpiTouch::Every;

// clang-format off
constexpr ScpiCommand kTable[] = {
    {"*CLS", true, false, "", "clear the error queue and the event registers", Cls, kNone},
    {"*ESE", true, true, "<0..255>", "standard event status enable register", Ese, kNone},
    {"*ESR", false, true, "", "read and clear the standard event status register", Esr, kNone},
    {"*IDN", false, true, "", "Veltrane,<model>,<serial number>,<version> of the selected card", Idn, kNone},
    {"*OPC", true, true, "", "set bit 0 of the event register / answer 1 once earlier messages finished", Opc, kNone},
    {"*RST", true, false, "", "selected card to its known state: stopped, internal reference, start clock, trigger IMMediate, timer off; this connection's settings to defaults", Rst, kCard},
    {"*SRE", true, true, "<0..255>", "service request enable register", Sre, kNone},
    {"*STB", false, true, "", "status byte", Stb, kNone},
    {"*TST", false, true, "", "self-test of the selected card: 0 passed, 1 absent, 2 not open, 3 register read failed, 4 run status failed", Tst, kCard},
    {"*WAI", true, false, "", "wait until earlier messages finished", Wai, kNone},
    {"*TRG", true, false, "", "soft trigger of the selected card", Trg, kCard},
    {"INSTrument[:NSELect]", true, true, "<card 1..10>", "select the card this connection addresses (default 1)", InstSelect, kNone},
    {"INSTrument:CATalog", false, true, "", "\"<n> <model> <serial number>\" for each card found", InstCatalog, kNone},
    {"INSTrument:COUNt", false, true, "", "number of cards found", InstCount, kNone},
    {"[SOURce]:FREQuency[:CW]", true, true, "<rate>[HZ]|MINimum|MAXimum|DEFault", "sample clock (the query answers the clock the card runs at)", Frequency, kCard},
    {"[SOURce]:ROSCillator:SOURce", true, true, "INTernal|EXTernal", "clock reference; a change re-initialises the card (clock back to 2.0 GS/s)", RefSource, kCard},
    {"[SOURce#]:TRACe:DATA", true, true, "<block of 16-bit samples>", "single-segment download to the channel with its TRACe settings / the samples last downloaded", TraceData, kCard},
    {"[SOURce#]:TRACe:DOWNload", true, false, "<loops>,<start pad>,<end pad>,<triggered ON|OFF>,<block>", "single-segment download to the channel with the settings given", TraceDownload, kCard},
    {"[SOURce#]:TRACe:POINts", false, true, "", "samples of the last download to the channel", TracePoints, kCard},
    {"[SOURce#]:TRACe:LOOPs", true, true, "<0..65535>|MINimum|MAXimum|DEFault", "loop count of the next download (0: endless)", TraceLoops, kNone},
    {"[SOURce#]:TRACe:PAD:STARt", true, true, "<0..4095>|MINimum|MAXimum|DEFault", "start pad code of the next download", TracePadStart, kNone},
    {"[SOURce#]:TRACe:PAD:END", true, true, "<0..4095>|MINimum|MAXimum|DEFault", "end pad code of the next download", TracePadEnd, kNone},
    {"[SOURce#]:TRACe:TRIGgered", true, true, "ON|OFF", "the next download waits for a trigger", TraceTriggered, kNone},
    {"[SOURce#]:SEQuence:CLEar", true, false, "", "empty the channel's segment sequence", SeqClear, kNone},
    {"[SOURce#]:SEQuence:APPend", true, false, "<loops>,<trigwait ON|OFF>,<block>", "append a segment (checked: whole sample blocks, limits)", SeqAppend, kCard},
    {"[SOURce#]:SEQuence:LOOP", true, true, "ON|OFF", "the sequence plays in a loop", SeqLoop, kNone},
    {"[SOURce#]:SEQuence:DOWNload", true, false, "", "download the sequence with the channel's pads", SeqDownload, kCard},
    {"[SOURce#]:SEQuence:COUNt", false, true, "", "segments in the sequence", SeqCount, kNone},
    {"INITiate[:IMMediate]", true, false, "", "run (starts at once with trigger source IMMediate)", Initiate, kCard},
    {"ABORt", true, false, "", "stop", Abort, kCard},
    {"TRIGger[:SEQuence]:SOURce", true, true, "IMMediate|EXTernal|BUS|TIMer", "auto-start / external / soft only / repetition timer", TrigSource, kCard},
    {"TRIGger[:SEQuence]:TIMer", true, true, "<seconds>[S]|MINimum|MAXimum", "repetition period (5 us to 50 us)", TrigTimer, kCard},
    {"TRIGger[:SEQuence][:IMMediate]", true, false, "", "soft trigger", TrigImmediate, kCard},
    {"MARKer#:POSition", true, true, "<position>", "marker 2 position", MarkerPosition, kCard},
    {"MARKer#:DEBug", true, true, "ON|OFF", "debug marker", MarkerDebug, kCard},
    {"SYSTem:POWer:DOWN", true, false, "", "power the selected card down", PowerDown, kCard},
    {"SYSTem:ERRor[:NEXT]", false, true, "", "oldest error: <code>,\"<text>\"", ErrorNext, kNone},
    {"SYSTem:ERRor:COUNt", false, true, "", "errors in the queue", ErrorCount, kNone},
    {"SYSTem:ERRor:ALL", false, true, "", "every error in the queue, oldest first", ErrorAll, kNone},
    {"SYSTem:VERSion", false, true, "", "SCPI version (1999.0)", Version, kNone},
    {"SYSTem:HELP:HEADers", false, true, "", "every header, one per line, in a block", HelpHeaders, kNone},
    {"SYSTem:LOCK:REQuest", false, true, "", "1 when this connection now holds the selected card, 0 when another does", LockRequest, kNone},
    {"SYSTem:LOCK:RELease", true, false, "", "give back every card this connection holds", LockRelease, kNone},
    {"SYSTem:LOCK:OWNer", false, true, "", "who holds the selected card (\"NONE\" when free)", LockOwner, kNone},
    {"SYSTem:CARD:RESet", true, false, "", "find, open, initialise and clock every card (recovery after an unplug)", CardReset, kEvery},
    {"SYSTem:CARD:DETails", false, true, "", "\"<description>\",\"<USB serial>\",<serial number>,<flags>,<device type>,<id>,<location> of the selected card", CardDetails, kNone},
    {"DIAGnostic:INITialize", true, false, "", "initialise the selected card (registers, 2.0 GHz sample clock)", DiagInitialize, kCard},
    {"DIAGnostic:CLOCk", true, false, "<rate>[HZ]", "sample clock as the driver takes it (FREQuency? answers the rate reached)", DiagClock, kCard},
    {"DIAGnostic:RUN", true, false, "ON|OFF", "run, with (ON) or without a software trigger, whatever the trigger source", DiagRun, kCard},
    {"DIAGnostic:TRIGger:EXTernal", true, false, "ON|OFF", "the external trigger input (ON) or the internal source", DiagExtTrigger, kCard},
    {"DIAGnostic:TRIGger:RATE", true, true, "<rate>", "repetition timer rate in triggers per second, left disabled / the rate the last setting reached", DiagRepRate, kCard},
    {"DIAGnostic:TRIGger:REPetition", true, false, "ON|OFF", "run or stop the repetition timer", DiagRepEnable, kCard},
    {"DIAGnostic:FPGA:RESet", true, false, "", "pulse the FPGA reset line of the selected card", DiagFpgaReset, kCard},
    {"DIAGnostic:CODes", true, false, "<block of 64-bit codes>", "stream raw segment codes to the sequencer's code list", DiagCodes, kCard},
    {"DIAGnostic:LANE", true, false, "<bank 0..1>,<lane 0..2>,<block>", "stream raw 16-bit words into one lane of waveform memory", DiagLane, kCard},
    {"DIAGnostic:REGister", true, false, "<register 0..9>,<value>", "write a card register", DiagRegister, kCard},
    {"DIAGnostic:BYTE", false, true, "", "read a byte from the card", DiagByte, kCard},
    {"DIAGnostic:USB", false, true, "", "<rx bytes>,<tx bytes>,<event status> of the USB bridge", DiagUsb, kCard},
    {"STATus:OPERation:CONDition", false, true, "", "operation condition (bit 8: the selected card runs)", OperCondition, kCard},
    {"STATus:OPERation[:EVENt]", false, true, "", "read and clear the operation event register", OperEvent, kCard},
    {"STATus:OPERation:ENABle", true, true, "<0..65535>", "operation event enable register", OperEnable, kNone},
    {"STATus:PRESet", true, false, "", "operation enable register to 0", StatusPreset, kNone},
    {"CARD:COUNt", false, true, "", "number of cards found (older form of INSTrument:COUNt?)", CardCount, kNone},
    {"CARD:LIST", false, true, "", "<n>,\"<description>\",\"<USB serial>\",<serial>;... for each card found", CardList, kNone},
    {"CLOCk", false, true, "[<card>]", "sample clock of a card (older form of FREQuency?)", Clock, kCard},
    {"RUN:STATus", false, true, "[<card>]", "run status byte of a card", RunStatus, kCard},
    {"WAVE", true, false, "<card>,<channel>,<loops>,<start pad>,<end pad>,<triggered>,<block>", "single-segment download (older form)", Wave, kCard},
    {"SEGment:ADD", true, false, "<loops>,<trigwait>,<block>", "add a segment to the connection's list (older form)", SegAdd, kNone},
    {"SEGment:CLEar", true, false, "", "empty the connection's segment list (older form)", SegClear, kNone},
    {"SEGment:DOWNload", true, false, "<card>,<channel>,<start pad>,<end pad>,<loop>", "download the segment list (older form)", SegDownload, kCard},
};
// clang-format on

struct PatternNode {
    // Points into the literal in the table, which lives as long as the program, so the nodes can
    // be kept without copying text.
    std::string_view name;
    bool optional = false;
    // A '#' follows the name. Matching then notes one number for this node whether or not the
    // header writes one.
    bool suffix = false;
};

// The nodes of one table row. A row whose header begins with '*' has none; its entry only keeps
// the indices level with the table.
struct Pattern {
    std::vector<PatternNode> nodes;
};

// Cuts a pattern into its nodes from left to right. "[SOURce#]:TRACe:DATA" gives SOURce (optional,
// with suffix), TRACe and DATA. A pair of brackets must enclose exactly one node: in "[A:B]" only
// A would become optional. '#' has to stand directly after the name, inside the bracket.
std::vector<PatternNode> pattern_nodes(std::string_view pattern) {
    std::vector<PatternNode> nodes;
    std::size_t i = 0;
    while (i < pattern.size()) {
        PatternNode node;
        if (pattern[i] == '[') {
            node.optional = true;
            ++i;
        }
        // The colon is looked for after the bracket because "[:CW]" carries it inside, while the
        // node after "[SOURce]" has it in front without a bracket.
        if (i < pattern.size() && pattern[i] == ':') ++i;
        std::size_t end = i;
        while (end < pattern.size() && pattern[end] != ':' && pattern[end] != '[' &&
               pattern[end] != ']' && pattern[end] != '#')
            ++end;
        node.name = pattern.substr(i, end - i);
        i = end;
        if (i < pattern.size() && pattern[i] == '#') {
            node.suffix = true;
            ++i;
        }
        if (i < pattern.size() && pattern[i] == ']') ++i;
        nodes.push_back(node);
    }
    return nodes;
}

// Built at the first call and then shared; the language makes this initialisation happen once even
// when several threads arrive together. Entry i belongs to row i of the table, so no row may be
// left out of the list.
const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = [] {
        std::vector<Pattern> list;
        for (const ScpiCommand& command : kTable)
            if (command.header.front() != '*')
                list.push_back({pattern_nodes(command.header)});
            else
                list.push_back({});
        return list;
    }();
    return all;
}

// The short form is all that stands before the first lower-case letter: "FREQuency" takes "FREQ"
// and "FREQUENCY" but not "FREQU". A name without lower-case letters, such as "DATA", has one form
// only.
bool node_matches(std::string_view node, std::string_view text) {
    std::size_t capitals = 0;
    while (capitals < node.size() && !(node[capitals] >= 'a' && node[capitals] <= 'z')) ++capitals;
    return same_word(node, text) || same_word(node.substr(0, capitals), text);
}

// Matches nodes[from..] of the header against pattern nodes[n..], noting the suffixes.
bool match_from(const std::vector<PatternNode>& pattern, std::size_t n,
                std::span<const HeaderNode> header, std::vector<std::int64_t>& suffixes) {
    // With the pattern used up, the header must be used up too; otherwise "SYST:VERS:NEXT" would
    // pass as "SYSTem:VERSion".
    if (n == pattern.size()) return header.empty();
    const PatternNode& node = pattern[n];
    // The length to go back to when a way fails. A call that returns false leaves the list as it
    // found it, so the caller can try its other way without stale numbers.
    const std::size_t noted = suffixes.size();
    // A suffix of 0 means none was written. A node without '#' refuses a written one, so
    // "TRAC2:LOOP" matches no TRACe row, while a bad suffix (-1) on a '#' node still matches and
    // is handed on for the caller to judge.
    if (!header.empty() && node_matches(node.name, header.front().name) &&
        (node.suffix || header.front().suffix == 0)) {
        if (node.suffix) suffixes.push_back(header.front().suffix == 0 ? 1 : header.front().suffix);
        if (match_from(pattern, n + 1, header.subspan(1), suffixes)) return true;
        suffixes.resize(noted);
    }
    if (node.optional) {
        // A '#' node left out still takes its place in the list, so callers can count on one entry
        // for each '#': "TRAC:LOOP 3" gives {1} and "SOUR2:TRAC:LOOP 3" gives {2}.
        if (node.suffix) suffixes.push_back(1);
        // The header stays where it is and only the pattern moves on. For "FREQ" this passes over
        // SOURce before the match and over CW after it.
        if (match_from(pattern, n + 1, header, suffixes)) return true;
        suffixes.resize(noted);
    }
    return false;
}

// The first fitting row wins, so a row whose pattern overlaps an earlier one with the same form is
// not reached for the headers they share. The match starts afresh for each row, with an empty
// suffix list.
std::optional<ScpiMatch> match_nodes(const ProgramUnit& unit, std::span<const HeaderNode> nodes) {
    const auto& all = patterns();
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        const ScpiCommand& command = kTable[i];
        // A row without the wanted form is passed over as if it were not there: "SYST:VERS"
        // without '?' finds nothing, although the query exists.
        if (unit.query ? !command.asks : !command.sets) continue;
        // These rows have an empty node list, which has nothing to compare with a tree header;
        // match_command looks them up itself.
        if (command.header.front() == '*') continue;
        ScpiMatch match;
        if (match_from(all[i].nodes, 0, nodes, match.suffixes)) {
            match.command = &command;
            // Counts the path's nodes too when they were put in front; follow_header_path tells
            // the two cases apart by this number.
            match.nodes = nodes.size();
            return match;
        }
    }
    return std::nullopt;
}

}  // namespace

// A view of the static table, so the span and the pointers in a ScpiMatch stay valid for the whole
// run.
std::span<const ScpiCommand> scpi_command_table() {
    return kTable;
}

// Common commands are looked up by name alone and ignore the path. Other headers are tried below
// the path first and then from the root, so a header that fits both ways is taken as relative.
std::optional<ScpiMatch> match_command(const ProgramUnit& unit, std::span<const HeaderNode> path) {
    if (unit.common) {
        for (const ScpiCommand& command : kTable) {
            if (command.header.front() != '*' || (unit.query ? !command.asks : !command.sets))
                continue;
            // Cuts the '*' and, for a query, the '?' at the end: "*IDN?" has five characters, and
            // the three from index 1 are compared with "IDN". The '?' has to go because the table
            // writes headers without it.
            if (same_word(command.header.substr(1),
                          unit.header.substr(1, unit.header.size() - 1 - (unit.query ? 1 : 0))))
                return ScpiMatch{&command, {}, 0};
        }
        return std::nullopt;
    }
    // A leading ':' or an empty path leaves only the lookup from the root.
    if (!unit.rooted && !path.empty()) {
        std::vector<HeaderNode> full(path.begin(), path.end());
        full.insert(full.end(), unit.nodes.begin(), unit.nodes.end());
        // After "TRAC:LOOP 3" the path is TRAC, so "PAD:STAR 5" is found as TRAC:PAD:STAR. "FREQ
        // 1E9" fits nothing below TRAC and is found by the lookup from the root.
        if (auto match = match_nodes(unit, full)) return match;
    }
    return match_nodes(unit, unit.nodes);
}

// Gives the patterns in table order, brackets and '#' included, as views into the table's
// literals.
std::vector<std::string_view> help_headers() {
    std::vector<std::string_view> list;
    for (const ScpiCommand& command : kTable) list.push_back(command.header);
    return list;
}

// Must be given the path that match_command saw for this unit, not yet changed, because the test
// below compares its length with the match.
void follow_header_path(std::vector<HeaderNode>& path, const ProgramUnit& unit,
                        const ScpiMatch& match) {
    if (unit.common) return;
    // The full length can only come from a lookup below the path: with path SOUR:TRAC and unit
    // LOOP, a relative match has 3 nodes and one from the root has 1.
    const bool relative =
        !unit.rooted && !path.empty() && match.nodes == path.size() + unit.nodes.size();
    // After a match from the root the old path is void. After a relative one it stays, and the
    // unit's nodes go below it.
    if (!relative) path.clear();
    path.insert(path.end(), unit.nodes.begin(), unit.nodes.end());
    // Drops the command's own name and keeps its branch: SOUR:TRAC:LOOP leaves SOUR:TRAC. There is
    // a node to drop, since each tree pattern has at least one that cannot be left out and so a
    // match has used one.
    path.pop_back();
}

}  // namespace qvx::cmd
