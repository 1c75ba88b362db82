// The command-file interpreter: the language of command files (keywords, arguments, waveform and
// segment list files), run as calls of the cards (cards/) and the driver. The instrument server
// runs the same lines for its clients.
//
// Each line is one command, its keyword compared without letter case; an empty line does nothing
// and the whole line "unload_api" ends the processing and asks the program to close. In a command
// file the first failing line (a missing token, a number that is not one, a value out of range, a
// file that cannot be read) ends the file: the lines before it have run, the lines after it do not.
// A driver call that returns a non-zero status ends nothing: it is reported for its line. The one
// exception is "Open" of a card this program holds already, which the driver answers as busy: that
// is the usual first line of a program and stays silent.
//
// Limits known before a download (samples, segments and loop counts for the card's model) are the
// "Range check error", as a value out of range is; nothing reaches the card then.
// A stop request (commands/stop_request.h) ends a file before its next line.
//
// Working storage (the sample buffer of the sample-loading commands, the segment records, the
// token lists) belongs to an Interpreter and is taken when the first command needs it; its owner
// releases it after each file or keeps it for the program's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cards/download_calls.h"
#include "cards/driver_status.h"
#include "commands/command_error.h"
#include "commands/line_tokens.h"
#include "driver/quorvex_api.h"
#include "waveforms/regular_file.h"

namespace qvx::cmd {

inline constexpr std::size_t kMaxCommandSamples = 8'388'608;
inline constexpr std::size_t kMaxSegmentListLines = 1001;
// A segment list longer than this cannot be valid: its lines, each a path of at most 4,096 bytes
// and three numbers, are refused with the range error before it is read.
inline constexpr std::size_t kMaxSegmentListBytes = kMaxSegmentListLines * 8192;

struct LineError {
    std::size_t line = 0;  // 1-based line of the command file
    std::string message;
    ErrorCode code = ErrorCode::None;
};

struct FileOutcome {
    std::size_t lines = 0;      // lines of the file
    std::size_t lines_run = 0;  // lines processed without error (unload_api not counted)
    std::optional<LineError> error;
    std::vector<LineError> driver_errors;  // lines whose driver call failed (each ran on)
    bool unload = false;                   // "unload_api" was reached
    bool stopped = false;  // a quit request (SIGINT, SIGTERM) ended the file before a line
};

struct LineOutcome {
    bool unload = false;
    std::vector<cards::DriverReport> reports;
};

// Opens the file a line names, in one step (no name is looked up again for the read); throws
// CommandError (FileOpen) for a name that must not be opened. Empty: names are opened as they are,
// from the working directory.
using PathResolver = std::function<waves::OpenedInput(const std::string& name)>;

class Interpreter {
  public:
    struct Rules {
        bool unknown_keyword_is_error = false;  // -113 instead of nothing
        PathResolver resolve;
    };

    Interpreter();
    explicit Interpreter(Rules rules);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // One line. Throws CommandError for a failing line; the statuses of failed driver calls are
    // returned.
    LineOutcome run_line(std::string_view line) { return run_line(line, rules_); }
    LineOutcome run_line(std::string_view line, const Rules& rules);

    // Every line of a command file, until unload_api or the first failing line.
    FileOutcome run_file(std::string_view text);

    // Gives the working storage back (it is taken again when needed).
    void release_storage();

    // The sample buffer (kMaxCommandSamples samples), taken on first use.
    std::span<std::uint16_t> samples();

  private:
    class Lines;
    Rules rules_;
    std::unique_ptr<Lines> lines_;
};

// Runs the text of one command file with working storage of its own.
FileOutcome run_command_text(std::string_view text);

// A download limit the card would not keep, as the command file's "Range check error".
void require_within_limits(const cards::LimitCheck& check);

}  // namespace qvx::cmd
