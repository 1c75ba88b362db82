// The command tree of the instrument server, one table: each header with what it does and the
// parameters it takes. The executor runs by it, SYSTem:HELP:HEADers? lists it, and the manual's
// reference is made from it.
//
// A header pattern names each node in its long form with the short form in capitals; a node in
// brackets may be left out; '#' after a node means it takes a numeric suffix (a channel, a marker;
// 1 when left out). A header matches the pattern when each of its nodes is the short or the long
// form of the pattern's node, letter case ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/scpi_parser.h"

namespace qvx::cmd {

enum class ScpiOp {
    Cls,
    Ese,
    Esr,
    Idn,
    Opc,
    Rst,
    Sre,
    Stb,
    Tst,
    Wai,
    Trg,
    InstSelect,
    InstCatalog,
    InstCount,
    Frequency,
    RefSource,
    TraceData,
    TracePoints,
    TraceLoops,
    TracePadStart,
    TracePadEnd,
    TraceTriggered,
    SeqClear,
    SeqAppend,
    SeqLoop,
    SeqDownload,
    SeqCount,
    Initiate,
    Abort,
    TrigSource,
    TrigTimer,
    TrigImmediate,
    MarkerPosition,
    MarkerDebug,
    PowerDown,
    ErrorNext,
    ErrorCount,
    ErrorAll,
    Version,
    HelpHeaders,
    LockRequest,
    LockRelease,
    LockOwner,
    CardReset,
    DiagRegister,
    DiagByte,
    DiagUsb,
    DiagInitialize,
    DiagClock,
    DiagRun,
    DiagExtTrigger,
    DiagRepRate,
    DiagRepEnable,
    DiagFpgaReset,
    DiagCodes,
    DiagLane,
    CardDetails,
    TraceDownload,
    OperCondition,
    OperEvent,
    OperEnable,
    StatusPreset,
    CardCount,
    CardList,
    Clock,
    RunStatus,
    Wave,
    SegAdd,
    SegClear,
    SegDownload,
};

// Which cards a command touches: none, the selected card (or the card its arguments name), or
// every card.
enum class ScpiTouch { None, Card, Every };

struct ScpiCommand {
    std::string_view header;       // pattern, without '?'
    bool sets = false;             // has a command form
    bool asks = false;             // has a query form
    std::string_view parameters;   // of the command form ("" for none)
    std::string_view description;  // what it does, one line
    ScpiOp op = ScpiOp::Cls;
    ScpiTouch touch = ScpiTouch::None;
};

std::span<const ScpiCommand> scpi_command_table();

struct ScpiMatch {
    const ScpiCommand* command = nullptr;
    std::vector<std::int64_t> suffixes;  // of the '#' nodes in order: 1 when not written, -1 bad
    std::size_t nodes = 0;               // nodes of the header as matched (path included)
};

// The command a unit names, its header taken after the path (the nodes of the previous header
// but its last, SCPI's relative headers), or from the root when that fails or the unit begins
// with ':'. nullopt when none matches.
std::optional<ScpiMatch> match_command(const ProgramUnit& unit, std::span<const HeaderNode> path);

// The path the next unit of a message starts from, after `unit` matched as `match`: this header's
// nodes but its last, below the old path when the header was relative to it. A common command
// leaves the path as it was.
void follow_header_path(std::vector<HeaderNode>& path, const ProgramUnit& unit,
                        const ScpiMatch& match);

// The header of a command in the form that lists it: "[SOURce#]:FREQuency[:CW]" and "...?".
std::vector<std::string_view> help_headers();

}  // namespace qvx::cmd
