#include "waveforms/wave_text.h"

#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "waveforms/regular_file.h"

namespace qvx::waves {

namespace {

constexpr std::int64_t kIntMin = -2'147'483'648LL;
constexpr std::int64_t kIntMax = 2'147'483'647LL;
// The file is converted through one buffer of this size, whatever its length.
constexpr std::size_t kReadBufferSize = std::size_t{1} << 20;

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Bytes after which no file can be accepted any more: every line taken at most 255 characters
// and CR LF, and the start of one line more (which tells a longer file).
std::uint64_t largest_valid_read(const ReaderLimits& limits, LineSelection selection) {
    std::uint64_t lines = limits.max_lines;
    if (selection.count) lines = std::min<std::uint64_t>(lines, *selection.count);
    return (lines + 1) * (kMaxLineLength + 2);
}

std::string_view bounded(std::string_view text, const ReaderLimits& limits,
                         LineSelection selection) {
    const std::uint64_t most = largest_valid_read(limits, selection);
    return most < text.size() ? text.substr(0, static_cast<std::size_t>(most)) : text;
}

// Converts lines into samples as the text arrives in pieces. Only complete lines are taken from
// a piece; the caller hands the unfinished rest in again with the next piece. A line that grows
// past the length limit is never carried: it is known to be an error already, and only its text
// (for the message) and its end are looked for.
class Converter {
  public:
    Converter(const ReaderLimits& limits, std::span<std::uint16_t> out, LineSelection selection)
        : limits_(limits), out_(out), selection_(selection) {
        convert_limit_ = std::min(limits.max_lines, out.size());
        if (selection.count) convert_limit_ = std::min(convert_limit_, *selection.count);
    }

    // Takes the complete lines at the start of `data` (all of it when `last`); returns the number
    // of bytes taken.
    std::size_t feed(std::string_view data, bool last);
    ReadResult finish() const;

  private:
    bool converting() const { return !error_ && line_ < convert_limit_; }
    void store(std::int64_t value);
    void convert_line(std::string_view text);
    void fail(ReadOutcome outcome, std::string message);
    const char* count_lines(const char* p, const char* end, bool last);

    ReaderLimits limits_;
    std::span<std::uint16_t> out_;
    LineSelection selection_;
    std::size_t convert_limit_ = 0;

    std::size_t line_ = 0;           // lines completed so far
    bool skip_lf_ = false;           // the previous piece ended with CR: an LF now ends no line
    bool line_open_ = false;         // part of the current line was taken (without conversion)
    bool collecting_error_ = false;  // that part is the text of the error line

    std::optional<ReadOutcome> error_;
    std::size_t error_line_ = 0;
    std::string message_;
};

void Converter::fail(ReadOutcome outcome, std::string message) {
    error_ = outcome;
    error_line_ = line_;
    message_ = std::move(message);
}

void Converter::store(std::int64_t value) {
    if (limits_.values == SampleValues::Checked16) {
        if (value < 0 || value > 65535) {
            fail(ReadOutcome::RangeError, std::string(kRangeCheckError));
            return;
        }
    }
    out_[line_] = static_cast<std::uint16_t>(value & 0xFFFF);
}

void Converter::convert_line(std::string_view text) {
    std::optional<std::int64_t> value;
    if (text.size() <= kMaxLineLength) value = parse_integer(text);
    if (!value) {
        fail(ReadOutcome::InvalidInteger, invalid_integer_message(quoted_text(text)));
        return;
    }
    store(*value);
}

// Counts the lines in [p, end) without looking at their text.
const char* Converter::count_lines(const char* p, const char* end, bool last) {
    while (p < end) {
        const char c = *p++;
        if (c == '\n') {
            ++line_;
            line_open_ = false;
        } else if (c == '\r') {
            ++line_;
            line_open_ = false;
            if (p < end) {
                if (*p == '\n') ++p;
            } else if (!last) {
                skip_lf_ = true;
            }
        } else {
            line_open_ = true;
        }
    }
    return p;
}

std::size_t Converter::feed(std::string_view data, bool last) {
    const char* const begin = data.data();
    const char* const end = begin + data.size();
    const char* p = begin;

    if (skip_lf_ && p < end) {
        if (*p == '\n') ++p;
        skip_lf_ = false;
    }

    // The rest of a line whose start was taken already (too long, or not converted).
    if (line_open_) {
        const char* q = p;
        while (q < end && *q != '\n' && *q != '\r') ++q;
        if (collecting_error_ && message_.size() < kQuotedTextLimit + 64) {
            message_.append(p, std::min<std::size_t>(q - p, kQuotedTextLimit + 64));
        }
        if (q == end && !last) return data.size();
        if (collecting_error_) {
            message_ = invalid_integer_message(quoted_text(message_));
            collecting_error_ = false;
        }
        // End the open line at its line end (or at the end of the text).
        line_open_ = false;
        ++line_;
        p = q;
        if (p < end) {
            if (*p == '\r' && p + 1 == end && !last) skip_lf_ = true;
            p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
        }
    }

    while (p < end && converting()) {
        // Quick form: up to nine decimal digits and a line end.
        const char* q = p;
        std::uint32_t acc = 0;
        unsigned d;
        while (q < end && q - p < 9 && (d = static_cast<unsigned char>(*q) - '0') < 10) {
            acc = acc * 10 + d;
            ++q;
        }
        if (q > p && q < end && (*q == '\n' || *q == '\r')) {
            if (limits_.values == SampleValues::Checked16 && acc > 65535) {
                fail(ReadOutcome::RangeError, std::string(kRangeCheckError));
            } else {
                out_[line_] = static_cast<std::uint16_t>(acc);
            }
        } else {
            // Any other line: find its end, then read it in full.
            while (q < end && *q != '\n' && *q != '\r') ++q;
            if (q == end && !last) {
                if (static_cast<std::size_t>(q - p) <= kMaxLineLength) break;  // carried over
                fail(ReadOutcome::InvalidInteger, {});
                message_.assign(p, std::min<std::size_t>(q - p, kQuotedTextLimit + 64));
                collecting_error_ = true;
                line_open_ = true;
                return data.size();
            }
            convert_line(std::string_view(p, q - p));
        }
        ++line_;
        if (q == end) return data.size();  // the last line, without a line end
        if (*q == '\r') {
            if (q + 1 < end) {
                q += (q[1] == '\n') ? 2 : 1;
            } else {
                ++q;
                if (!last) skip_lf_ = true;
            }
        } else {
            ++q;
        }
        p = q;
    }

    if (p < end && !converting()) {
        p = count_lines(p, end, last);
        if (last && line_open_) {
            ++line_;
            line_open_ = false;
        }
    }
    return static_cast<std::size_t>(p - begin);
}

ReadResult Converter::finish() const {
    ReadResult result;
    result.lines = line_;
    std::size_t taken = line_;
    if (selection_.count) {
        taken =
            selection_.short_file_is_error ? *selection_.count : std::min(*selection_.count, line_);
    }
    const std::size_t multiple = std::max<std::size_t>(limits_.line_multiple, 1);
    if (taken < limits_.min_lines || taken > limits_.max_lines || taken % multiple != 0 ||
        taken > out_.size()) {
        result.outcome = ReadOutcome::LineCountRefused;
        return result;
    }
    if (error_ && error_line_ < taken) {
        result.outcome = *error_;
        result.error_line = error_line_;
        result.samples = error_line_;
        result.message = message_;
        return result;
    }
    if (taken > line_) {
        result.outcome = ReadOutcome::TooFewLines;
        result.samples = line_;
        result.error_line = line_;
        result.message = list_index_message(line_);
        return result;
    }
    result.samples = taken;
    return result;
}

ReadResult cannot_open(const std::string& path) {
    ReadResult result;
    result.outcome = ReadOutcome::CannotOpen;
    result.message = unable_to_open_message(path);
    return result;
}

}  // namespace

std::string quoted_text(std::string_view text) {
    if (text.size() <= kQuotedTextLimit) return std::string(text);
    std::string cut(text.substr(0, kQuotedTextLimit));
    cut += "...";
    return cut;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size()) {
        switch (text[i]) {
            case '$':
            case 'x':
            case 'X':
                base = 16;
                ++i;
                break;
            case '%':
                base = 2;
                ++i;
                break;
            case '&':
                base = 8;
                ++i;
                break;
            case '0':
                if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
                    base = 16;
                    i += 2;
                }
                break;
            default:
                break;
        }
    }
    if (i == text.size()) return std::nullopt;  // no digits
    const std::int64_t limit = negative ? -kIntMin : kIntMax;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int d = digit_value(text[i]);
        if (d >= base) return std::nullopt;
        magnitude = magnitude * base + d;
        if (magnitude > limit) return std::nullopt;
    }
    return negative ? -magnitude : magnitude;
}

std::int32_t integer_of_text(std::string_view text) {
    const auto value = parse_integer(text);
    if (!value) throw std::invalid_argument(invalid_integer_message(text));
    return static_cast<std::int32_t>(*value);
}

std::string invalid_integer_message(std::string_view text) {
    text = text.substr(0, kQuotedTextLimit + 3);  // "..." of a text cut already stays
    std::string message;
    message.reserve(text.size() + 24);
    message += '"';
    message += quoted_text(text);
    message += "\" is an invalid integer";
    return message;
}

std::string unable_to_open_message(std::string_view path) {
    std::string message = "Unable to open file \"";
    message += quoted_text(path);
    message += '"';
    return message;
}

std::string list_index_message(std::size_t index) {
    return "List index (" + std::to_string(index) + ") out of bounds";
}

ReadResult parse_wave_text(std::string_view text, const ReaderLimits& limits,
                           std::span<std::uint16_t> out, LineSelection selection) {
    Converter converter(limits, out, selection);
    converter.feed(bounded(text, limits, selection), true);
    return converter.finish();
}

namespace {

// Converts what `read(buffer, room)` delivers (bytes read, 0 at the end, -1 on an error) through
// one buffer of `buffer_size` bytes. A carried unfinished line is at most kMaxLineLength bytes,
// so every read has room when the buffer is larger than that.
template <class Read>
std::optional<ReadResult> convert_pieces(Read&& read, std::size_t buffer_size,
                                         const ReaderLimits& limits, std::span<std::uint16_t> out,
                                         LineSelection selection) {
    static_assert(kMaxLineLength < 512);
    buffer_size = std::max<std::size_t>(buffer_size, 512);
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    Converter converter(limits, out, selection);
    std::size_t held = 0;  // unfinished line carried from the previous read
    for (;;) {
        const std::ptrdiff_t got = read(buffer.get() + held, buffer_size - held);
        if (got < 0) return std::nullopt;
        const bool last = got == 0;
        const std::size_t size = held + static_cast<std::size_t>(got);
        const std::size_t taken = converter.feed(std::string_view(buffer.get(), size), last);
        if (last) break;
        held = size - taken;
        if (held > 0) std::memmove(buffer.get(), buffer.get() + taken, held);
    }
    return converter.finish();
}

}  // namespace

ReadResult read_wave_file(const std::string& path, const ReaderLimits& limits,
                          std::span<std::uint16_t> out, LineSelection selection) {
    // Non-blocking open: a FIFO without a writer must not hold the caller.
    const FileDescriptor file = open_regular_file(path);
    if (!file.valid()) return cannot_open(path);
    return read_wave_descriptor(file, path, limits, out, selection);
}

ReadResult read_wave_descriptor(const FileDescriptor& file, const std::string& name,
                                const ReaderLimits& limits, std::span<std::uint16_t> out,
                                LineSelection selection) {
    if (!file.valid()) return cannot_open(name);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t budget = largest_valid_read(limits, selection);
    auto read = [&](char* into, std::size_t room) -> std::ptrdiff_t {
        room = static_cast<std::size_t>(std::min<std::uint64_t>(room, budget));
        if (room == 0) return 0;
        for (;;) {
            const ssize_t got = ::read(file.get(), into, room);
            if (got > 0) budget -= static_cast<std::uint64_t>(got);
            if (got >= 0 || errno != EINTR) return got;
        }
    };
    auto result = convert_pieces(read, kReadBufferSize, limits, out, selection);
    return result ? *result : cannot_open(name);
}

ReadResult parse_wave_text_in_pieces(std::string_view text, std::size_t piece,
                                     const ReaderLimits& limits, std::span<std::uint16_t> out,
                                     LineSelection selection) {
    text = bounded(text, limits, selection);
    auto read = [&](char* into, std::size_t room) -> std::ptrdiff_t {
        const std::size_t n = std::min(room, text.size());
        if (n > 0) std::memcpy(into, text.data(), n);
        text.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
    };
    return *convert_pieces(read, piece, limits, out, selection);
}

}  // namespace qvx::waves
