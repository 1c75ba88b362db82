// Waveform text files: one sample per line, in the application's integer notation.
//
// Lines end with LF, CR LF or CR; the last line needs no line end and every line counts, empty
// ones included. A line holds optional leading blanks or tabs, an optional sign, then digits:
// decimal, or hexadecimal after "$", "x", "X" or "0x", binary after "%", octal after "&".
// Nothing may follow the digits, and a line of 256 characters or more is not a number.
//
// Each reader of these files (the Load File button, the segment table download, the command
// file) has its own limits; they are one parameter of the same reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvx::waves {

// Reads one integer in the application's notation; nullopt when the text is not one.
// The notation is a 32-bit integer: a value outside -2,147,483,648..2,147,483,647 is not an
// integer, in any base ("$FFFFFFFF" and "4294967296" are invalid integers, not -1 or 0). "0X" is
// taken like "0x". The 256-character rule is the caller's (it belongs to lines of a file).
std::optional<std::int64_t> parse_integer(std::string_view text);

// A control's text read as an integer of the notation; std::invalid_argument with the text of
// invalid_integer_message otherwise.
std::int32_t integer_of_text(std::string_view text);

// Input quoted in a message: at most 1,024 characters, a longer text cut there and marked "...".
inline constexpr std::size_t kQuotedTextLimit = 1024;
std::string quoted_text(std::string_view text);

// The error texts of the readers; the quoted text or path is cut as quoted_text() cuts it.
std::string invalid_integer_message(std::string_view text);  // "<text>" is an invalid integer
inline constexpr std::string_view kRangeCheckError = "Range check error";
std::string unable_to_open_message(std::string_view path);  // Unable to open file "<path>"
std::string list_index_message(std::size_t index);          // List index (<index>) out of bounds

// Lines of 256 characters or more are not numbers.
inline constexpr std::size_t kMaxLineLength = 255;

// What a reader does with a value.
enum class SampleValues {
    Checked16,  // 0..65535 accepted, anything else is the range error
    Low16,      // any integer, its low 16 bits kept
};

struct ReaderLimits {
    std::size_t min_lines = 1;
    std::size_t max_lines = 8'388'608;
    std::size_t line_multiple = 1;
    SampleValues values = SampleValues::Checked16;
};

// The "Load File" button: 16 to 8,388,608 lines, a multiple of 16, values 0..65535.
inline constexpr ReaderLimits kLoadFileLimits{16, 8'388'608, 16, SampleValues::Checked16};
// One segment of the multi-segment table download: 1 to 1,048,576 lines, values 0..65535.
inline constexpr ReaderLimits kSegmentTableLimits{1, 1'048'576, 1, SampleValues::Checked16};
// Sample-loading commands of the command file: at most 8,388,608 samples, low 16 bits kept.
inline constexpr ReaderLimits kCommandFileLimits{0, 8'388'608, 1, SampleValues::Low16};

enum class ReadOutcome {
    Ok,
    CannotOpen,        // message: Unable to open file "<path>"
    LineCountRefused,  // the number of lines is outside the limits (no message of its own)
    InvalidInteger,    // message: "<line text>" is an invalid integer
    RangeError,        // message: Range check error
    TooFewLines,       // fewer lines than asked for; message: List index (<n>) out of bounds,
                       // n the file's line count (the first line that is missing)
};

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Ok;
    std::size_t lines = 0;       // lines of the file (when it could be read)
    std::size_t samples = 0;     // samples stored at the start of the output
    std::size_t error_line = 0;  // 0-based line of a conversion error
    std::string message;         // the error text for the outcomes that have one
                                 // (a quoted line longer than 1,024 characters is cut, "...")

    bool ok() const { return outcome == ReadOutcome::Ok; }
};

// Which lines become samples: all of them (the line count checked against the limits), or only
// the first `count` lines (lines after them are neither converted nor limited). With a count,
// a file of fewer lines is TooFewLines when `short_file_is_error`, else all its lines are taken.
// Either way the number of samples taken (the count, or the file's lines when fewer and that is
// no error) is what the limits and out.size() judge: above them is LineCountRefused, before any
// conversion error. Conversion errors come in line order; TooFewLines comes after an error in
// one of the lines that exist.
struct LineSelection {
    std::optional<std::size_t> count;
    bool short_file_is_error = false;
};

// Converts the text into `out` from its start; `out` must hold the largest accepted count, and
// nothing is written beyond out.size() (more samples than fit is the line-count refusal).
// As a file is read, the text is taken only as far as the largest text the limits could accept
// (see read_wave_file).
ReadResult parse_wave_text(std::string_view text, const ReaderLimits& limits,
                           std::span<std::uint16_t> out, LineSelection selection = {});

// Reads the file at `path` and converts it as parse_wave_text does. Only a regular file (or a
// symlink to one) is read; a folder, device, FIFO or socket is CannotOpen, and opening never
// waits for a writer. The read stops where the largest file the limits could accept must have
// ended (257 bytes per line taken, and one line more): what follows cannot make the file valid,
// and that point is taken as the end of the file.
ReadResult read_wave_file(const std::string& path, const ReaderLimits& limits,
                          std::span<std::uint16_t> out, LineSelection selection = {});

// read_wave_file on a file opened already (waveforms/regular_file.h), read from where its
// descriptor stands; `name` is the name quoted in the error texts.
class FileDescriptor;
ReadResult read_wave_descriptor(const FileDescriptor& file, const std::string& name,
                                const ReaderLimits& limits, std::span<std::uint16_t> out,
                                LineSelection selection = {});

// parse_wave_text through a buffer of `piece` bytes (at least 512), as read_wave_file converts a
// file: for tests of the piecewise conversion.
ReadResult parse_wave_text_in_pieces(std::string_view text, std::size_t piece,
                                     const ReaderLimits& limits, std::span<std::uint16_t> out,
                                     LineSelection selection = {});

}  // namespace qvx::waves
