// The command-file interpreter: runs the lines of one command file as driver calls.
//
// Each line is one command, its keyword compared without letter case; an empty line does nothing
// and the whole line "unload_api" ends the processing and asks the program to close. The first
// failing line ends the file: the lines before it have run, the lines after it do not. A stop
// request (commands/stop_request.h) ends the file before its next line. Driver results are not
// examined.
//
// Working storage (the sample buffer of the sample-loading commands, the segment records, the
// token lists) lives for one file: it is taken when the first command needs it and released when
// the file has been processed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qvx::cmd {

inline constexpr std::size_t kMaxCommandSamples = 8'388'608;
inline constexpr std::size_t kMaxSegmentListLines = 1001;
// A segment list longer than this cannot be valid: its lines, each a path of at most 4,096 bytes
// and three numbers, are refused with the range error before it is read.
inline constexpr std::size_t kMaxSegmentListBytes = kMaxSegmentListLines * 8192;

struct LineError {
    std::size_t line = 0;  // 1-based line of the command file
    std::string message;
};

struct FileOutcome {
    std::size_t lines = 0;      // lines of the file
    std::size_t lines_run = 0;  // lines processed without error (unload_api not counted)
    std::optional<LineError> error;
    bool unload = false;   // "unload_api" was reached
    bool stopped = false;  // a quit request (SIGINT, SIGTERM) ended the file before a line
};

// Runs the text of one command file.
FileOutcome run_command_text(std::string_view text);

}  // namespace qvx::cmd
