/*
 * Runs the lines of a command file, or single lines for another caller, as calls of the card
 * driver. run_file passes each line to run_line, which hands it to Lines: the line is split into
 * tokens, the keyword picks a branch, and the branch converts arguments, reads files and calls the
 * driver. Failures take two paths: a bad line throws and ends the file, while a failed driver call
 * is collected as a report and the file goes on. Tokens, sample buffer and segment records are
 * shared by successive lines, so one Interpreter must run one line at a time.
 */
#include "commands/interpreter.h"

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "commands/arguments.h"
#include "commands/command_error.h"
#include "commands/line_tokens.h"
#include "commands/stop_request.h"
#include "commands/text_lines.h"
#include "driver/accessors.h"
#include "waveforms/regular_file.h"
#include "waveforms/wave_text.h"

namespace qvx::cmd {
namespace {

using cards::check_segment_loops;
using cards::check_segments;
using cards::check_single_segment;
using cards::DriverReport;
using cards::send_segments;
using cards::send_single_segment;

// The outcomes of the waveform reader as errors of the command file.
[[noreturn]] void throw_read_error(const waves::ReadResult& result) {
    // Called only for a result that is not ok; an outcome without a case of its own becomes a
    // syntax error with the reader's message.
    switch (result.outcome) {
        case waves::ReadOutcome::LineCountRefused:
        case waves::ReadOutcome::RangeError:
            throw_range_error();
        case waves::ReadOutcome::TooFewLines:
            // The first line the file does not have.
            throw_list_error(result.lines);
        case waves::ReadOutcome::CannotOpen:
            throw CommandError(ErrorCode::FileOpen, result.message);
        default:
            throw CommandError(ErrorCode::Syntax, result.message);
    }
}

}  // namespace

void require_within_limits(const cards::LimitCheck& check) {
    if (check) throw_range_error();
}

class Interpreter::Lines {
  public:
    // One line; the outcome's unload is set for "unload_api".
    LineOutcome line(std::string_view text, const Rules& rules) {
        rules_ = &rules;
        LineOutcome outcome;
        if (same_word(text, "unload_api")) {
            outcome.unload = true;
            return outcome;
        }
        if (text.empty()) return outcome;  // the line "dummy": nothing to do
        reports_ = &outcome.reports;
        tokens_.split(text);
        execute();
        reports_ = nullptr;
        return outcome;
    }

    // Taken on first use and then kept: 8,388,608 samples of 2 bytes are 16 MiB. The memory is not
    // cleared, so a command may send only samples that its own read has filled.
    std::span<std::uint16_t> samples() {
        if (!samples_)
            samples_ = std::make_unique_for_overwrite<std::uint16_t[]>(kMaxCommandSamples);
        return {samples_.get(), kMaxCommandSamples};
    }

    // Frees the sample buffer, so a span from an earlier samples() call must not be used after
    // this; the next call allocates a new one.
    void release() {
        samples_.reset();
        segments_ = {};
        tokens_ = {};
        segment_tokens_ = {};
    }

  private:
    // Records a non-zero status under the driver function's name and returns, so the status does
    // not fail the line.
    void check(const char* function, std::int32_t status) {
        if (status != 0 && reports_) reports_->push_back(DriverReport{function, status, {}});
    }

    void execute() {
        const std::string& keyword = token_at(tokens_, 0);
        if (same_word(keyword, "Open")) {
            const std::int32_t card = int_argument(tokens_, 1);
            // Asked before the open, so that it tells whether the card was held when the line
            // began.
            const bool held = qvx::Card_Held(card);
            const std::int32_t status = Quorvex_Open(card);
            // A card this program holds answers busy: the usual first line, not a failure.
            if (!(held && status == QVX_FT_DEVICE_NOT_OPENED)) check("Quorvex_Open", status);
        } else if (same_word(keyword, "Close")) {
            check("Quorvex_Close", Quorvex_Close(int_argument(tokens_, 1)));
        } else if (same_word(keyword, "Initialize")) {
            check("Quorvex_Initialize", Quorvex_Initialize(int_argument(tokens_, 1)));
        } else if (same_word(keyword, "PWR_DWN")) {
            check("Quorvex_PWR_DWN", Quorvex_PWR_DWN(1));
        } else if (same_word(keyword, "SetClkRate")) {
            // The card is converted in a statement of its own, here and in the branches below,
            // because C++ leaves the order of call arguments open: with both tokens wrong, the
            // error is about the first.
            const std::int32_t card = int_argument(tokens_, 1);
            const double rate = Quorvex_SetClkRate(card, float_argument(tokens_, 2));
            // The driver answers a clock it did not set with the rate 0.
            if (rate == 0.0 && reports_) {
                reports_->push_back(DriverReport{"Quorvex_SetClkRate", 0, "the clock was not set"});
            }
        } else if (same_word(keyword, "SelExtTrig")) {
            const std::int32_t card = int_argument(tokens_, 1);
            check("Quorvex_SelExtTrig",
                  Quorvex_SelExtTrig(card, flag_argument(tokens_, 2) ? 1 : 0));
        } else if (same_word(keyword, "Run")) {
            // Missing tokens have defaults: "Run" starts card 1 with the soft trigger on, and "Run
            // 2" does the same for card 2.
            const std::int32_t card = tokens_.size() > 1 ? int_argument(tokens_, 1) : 1;
            const bool soft_trigger = tokens_.size() > 2 ? flag_argument(tokens_, 2) : true;
            check("Quorvex_Run", Quorvex_Run(card, soft_trigger ? 1 : 0));
        } else if (same_word(keyword, "Stop")) {
            check("Quorvex_Stop", Quorvex_Stop(tokens_.size() > 1 ? int_argument(tokens_, 1) : 1));
        } else if (same_word(keyword, "SoftTrigger")) {
            check("Quorvex_SoftTrigger", Quorvex_SoftTrigger(int_argument(tokens_, 1)));
        } else if (same_word(keyword, "Debug")) {
            const std::int32_t card = int_argument(tokens_, 1);
            check("Quorvex_Debug", Quorvex_Debug(card, int_argument(tokens_, 2)));
        } else if (same_word(keyword, "Place_MRK2")) {
            const std::int32_t card = int_argument(tokens_, 1);
            check("Quorvex_Place_MRK2", Quorvex_Place_MRK2(card, int_argument(tokens_, 2)));
        } else if (same_word(keyword, "Ext10MHz")) {
            const std::int32_t card = int_argument(tokens_, 1);
            check("Quorvex_Ext10MHz", Quorvex_Ext10MHz(card, int_argument(tokens_, 2)));
        } else if (same_word(keyword, "Load")) {
            load();
        } else if (same_word(keyword, "CreateSingleSegment")) {
            create_single_segment();
        } else if (same_word(keyword, "CreateSegments")) {
            create_segments();
        } else if (rules_->unknown_keyword_is_error) {
            throw_unknown_keyword(keyword);
        }
        // In a command file any other keyword, "dummy" among them, is no command.
    }

    // The file a line names, opened in one step: what is read is what the rules allowed.
    waves::OpenedInput open(const std::string& name) const {
        return rules_->resolve ? rules_->resolve(name) : waves::open_input(name);
    }

    // A waveform file to card 1, channel 1: every line one sample, played once, not triggered.
    void load() {
        const std::string& name = token_at(tokens_, 1);
        const waves::OpenedInput input = open(name);
        if (input.kind == waves::InputFile::Missing) return;
        const auto result =
            waves::read_wave_descriptor(input.file, name, waves::kCommandFileLimits, samples());
        if (!result.ok()) throw_read_error(result);
        // The sample count is known only after the read, and the check must come before the send,
        // so that a refused waveform reaches no card.
        require_within_limits(check_single_segment(1, result.samples, 0));
        check("Quorvex_CreateSingleSegment",
              send_single_segment(1, 1, samples().first(result.samples), 0, 2047, 2047, 0));
    }

    void create_single_segment() {
        const std::string& name = token_at(tokens_, 7);
        const waves::OpenedInput input = open(name);
        // The tokens are card, channel, samples, loops, start pad, end pad, file and trigger, as
        // in "CreateSingleSegment 1 1 1000 0 2047 2047 wave.txt 0", which makes 9 with the
        // keyword. When the file is missing or the trigger token is absent, the line does nothing
        // and its numbers are not converted.
        if (input.kind == waves::InputFile::Missing || tokens_.size() <= 8) return;
        const std::uint32_t card = count_argument(tokens_, 1);
        const std::uint32_t channel = count_argument(tokens_, 2);
        const std::uint32_t asked = count_argument(tokens_, 3);
        const std::uint32_t loops = count_argument(tokens_, 4);
        const std::uint32_t start_pad = count_argument(tokens_, 5);
        const std::uint32_t end_pad = count_argument(tokens_, 6);
        const std::uint32_t triggered = count_argument(tokens_, 8);

        // The first `asked` lines, fewer when the file is shorter; more samples than the buffer
        // holds is the range error.
        const std::size_t count = std::min<std::size_t>(asked, kMaxCommandSamples);
        const auto result =
            waves::read_wave_descriptor(input.file, name, waves::kCommandFileLimits, samples(),
                                        waves::LineSelection{count, false});
        if (!result.ok()) throw_read_error(result);
        // A count above the buffer size is refused only when the file is that long too: asking for
        // 9,000,000 samples of a 1,000-line file loads the 1,000.
        if (asked > kMaxCommandSamples && result.lines > kMaxCommandSamples) throw_range_error();
        require_within_limits(check_single_segment(card, result.samples, loops));
        check("Quorvex_CreateSingleSegment",
              send_single_segment(
                  card, static_cast<std::int32_t>(channel), samples().first(result.samples), loops,
                  static_cast<std::int32_t>(start_pad), static_cast<std::int32_t>(end_pad),
                  static_cast<std::int32_t>(triggered)));
    }

    void create_segments() {
        const std::string& list_name = token_at(tokens_, 6);
        const waves::OpenedInput list_input = open(list_name);
        // The tokens are card, channel, number of segments, start pad, end pad, list file and loop
        // flag. A missing list file or an absent flag ends the line without effect, before its
        // numbers are converted.
        if (list_input.kind == waves::InputFile::Missing || tokens_.size() <= 7) return;
        const std::uint32_t card = count_argument(tokens_, 1);
        const std::uint32_t channel = count_argument(tokens_, 2);
        const std::uint32_t num_segments = count_argument(tokens_, 3);
        const std::uint32_t start_pad = count_argument(tokens_, 4);
        const std::uint32_t end_pad = count_argument(tokens_, 5);
        const bool loop_sequence = flag_argument(tokens_, 7);

        const std::string list =
            read_opened_text(list_input.file, list_input.size, list_name, kMaxSegmentListBytes);
        const std::size_t list_lines = count_lines(list);
        // Only filled records may reach the driver: a count beyond the list is refused.
        if (list_lines > kMaxSegmentListLines || num_segments > list_lines) throw_range_error();
        // A first check with a total of 0 samples, so that a segment count the card's limits
        // refuse costs no waveform reading; the real total is checked after the loop.
        require_within_limits(check_segments(card, num_segments, 0));

        // Both spans stay valid through the loop, since neither store is resized in it. The list
        // was held to 1001 lines above, which is also the number of records, so j stays in range.
        std::span<TSegment> records = segments();
        std::span<std::uint16_t> buffer = samples();
        std::size_t offset = 0;
        std::size_t j = 0;
        for_each_line(list, [&](std::string_view line) {
            // A list line holds file, samples, loops and trigger wait, such as "wave.txt 1000 0
            // 0". Lines past num_segments are read as well and can still fail the command, though
            // they are not sent.
            segment_tokens_.split(line);
            const std::string& wave_name = token_at(segment_tokens_, 0);
            const waves::OpenedInput wave = open(wave_name);
            const std::uint32_t n = count_argument(segment_tokens_, 1);
            const std::int32_t loops = int_argument(segment_tokens_, 2);
            const std::int32_t trig_wait = int_argument(segment_tokens_, 3);
            // offset never passes the buffer's size, so the subtraction cannot wrap. With
            // 8,000,000 samples placed, 388,608 are left, and a count of 400,000 is the range
            // error.
            if (n > buffer.size() - offset) throw_range_error();
            if (j < num_segments) require_within_limits(check_segment_loops(loops));
            const auto result =
                waves::read_wave_descriptor(wave.file, wave_name, waves::kCommandFileLimits,
                                            buffer.subspan(offset), waves::LineSelection{n, true});
            if (!result.ok()) throw_read_error(result);
            // Negative numbers are widened with their sign, so a trigger wait of -1 is passed on
            // as the largest unsigned 64-bit value.
            records[j] =
                make_segment(buffer.subspan(offset, n),
                             static_cast<std::uint64_t>(static_cast<std::int64_t>(loops)),
                             static_cast<std::uint64_t>(static_cast<std::int64_t>(trig_wait)));
            // Segments lie back to back: counts of 1000 and 500 put the second at sample 1000 and
            // leave offset at 1500.
            offset += n;
            ++j;
        });
        // Summed over the segments to be sent, because offset also counts the list's further
        // lines.
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < num_segments; ++i) total += records[i].NumSamples;
        require_within_limits(check_segments(card, num_segments, total));
        check("Quorvex_CreateSegments",
              send_segments(card, static_cast<std::int32_t>(channel), records.first(num_segments),
                            static_cast<std::int32_t>(start_pad),
                            static_cast<std::int32_t>(end_pad), loop_sequence));
    }

    std::span<TSegment> segments() {
        // Sized once for the longest list, so records of earlier commands remain in it; only those
        // the current list has written may be sent.
        if (segments_.empty()) segments_.resize(kMaxSegmentListLines);
        return segments_;
    }

    // Set by line() and pointing at the caller's rules, so it is good only while that call runs.
    const Rules* rules_ = nullptr;
    std::vector<DriverReport>* reports_ = nullptr;
    TokenList tokens_;
    TokenList segment_tokens_;
    std::unique_ptr<std::uint16_t[]> samples_;
    std::vector<TSegment> segments_;
};

Interpreter::Interpreter() : Interpreter(Rules{}) {}
Interpreter::Interpreter(Rules rules)
    : rules_(std::move(rules)), lines_(std::make_unique<Lines>()) {}
// Defined here because the unique_ptr needs the complete Lines to delete it, and the header only
// declares that class.
Interpreter::~Interpreter() = default;

// The rules passed in replace the interpreter's own for this line alone, so callers with different
// rules can share one working storage.
LineOutcome Interpreter::run_line(std::string_view line, const Rules& rules) {
    return lines_->line(line, rules);
}

void Interpreter::release_storage() {
    lines_->release();
}

std::span<std::uint16_t> Interpreter::samples() {
    return lines_->samples();
}

FileOutcome Interpreter::run_file(std::string_view text) {
    FileOutcome outcome;
    outcome.lines = count_lines(text);
    std::size_t number = 0;
    for_each_line_until(text, [&](std::string_view line) {
        ++number;
        if (stop_requested()) {
            outcome.stopped = true;
            return false;
        }
        try {
            const LineOutcome done = run_line(line);
            if (done.unload) {
                outcome.unload = true;
                return false;
            }
            if (!done.reports.empty()) {
                for (const DriverReport& report : done.reports)
                    outcome.driver_errors.push_back(
                        LineError{number, report.text(), ErrorCode::Driver});
                // Leaves before the count below, so a line with a driver report is not in
                // lines_run.
                return true;
            }
        } catch (const CommandError& error) {
            outcome.error = LineError{number, error.what(), error.code()};
            return false;
        } catch (const std::exception& error) {
            // Other exceptions, such as std::bad_alloc when the sample buffer cannot be taken,
            // carry no ErrorCode and are recorded as Syntax.
            outcome.error = LineError{number, error.what(), ErrorCode::Syntax};
            return false;
        }
        ++outcome.lines_run;
        return true;
    });
    return outcome;
}

FileOutcome run_command_text(std::string_view text) {
    Interpreter interpreter;
    return interpreter.run_file(text);
}

}  // namespace qvx::cmd
