#include "commands/interpreter.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "commands/arguments.h"
#include "commands/command_error.h"
#include "commands/line_tokens.h"
#include "commands/text_lines.h"
#include "driver/quorvex_api.h"
#include "waveforms/download_record.h"
#include "waveforms/wave_text.h"

namespace qvx::cmd {
namespace {

bool file_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The outcomes of the waveform reader as errors of the command file.
[[noreturn]] void throw_read_error(const waves::ReadResult& result) {
    switch (result.outcome) {
        case waves::ReadOutcome::LineCountRefused:
        case waves::ReadOutcome::RangeError:
            throw_range_error();
        case waves::ReadOutcome::TooFewLines:
            // The first line the file does not have.
            throw_list_error(result.lines);
        default:
            throw CommandError(result.message);
    }
}

class FileRun {
  public:
    // One line; returns false when it is "unload_api".
    bool line(std::string_view text) {
        if (same_word(text, "unload_api")) return false;
        if (text.empty()) return true;  // the line "dummy": nothing to do
        tokens_.split(text);
        execute();
        return true;
    }

  private:
    void execute() {
        const std::string& keyword = token_at(tokens_, 0);
        if (same_word(keyword, "Open")) {
            Quorvex_Open(int_argument(tokens_, 1));
        } else if (same_word(keyword, "Close")) {
            Quorvex_Close(int_argument(tokens_, 1));
        } else if (same_word(keyword, "Initialize")) {
            Quorvex_Initialize(int_argument(tokens_, 1));
        } else if (same_word(keyword, "PWR_DWN")) {
            Quorvex_PWR_DWN(1);
        } else if (same_word(keyword, "SetClkRate")) {
            const std::int32_t card = int_argument(tokens_, 1);
            Quorvex_SetClkRate(card, float_argument(tokens_, 2));
        } else if (same_word(keyword, "SelExtTrig")) {
            const std::int32_t card = int_argument(tokens_, 1);
            Quorvex_SelExtTrig(card, flag_argument(tokens_, 2) ? 1 : 0);
        } else if (same_word(keyword, "Run")) {
            const std::int32_t card = tokens_.size() > 1 ? int_argument(tokens_, 1) : 1;
            const bool soft_trigger = tokens_.size() > 2 ? flag_argument(tokens_, 2) : true;
            Quorvex_Run(card, soft_trigger ? 1 : 0);
        } else if (same_word(keyword, "Stop")) {
            Quorvex_Stop(tokens_.size() > 1 ? int_argument(tokens_, 1) : 1);
        } else if (same_word(keyword, "SoftTrigger")) {
            Quorvex_SoftTrigger(int_argument(tokens_, 1));
        } else if (same_word(keyword, "Debug")) {
            const std::int32_t card = int_argument(tokens_, 1);
            Quorvex_Debug(card, int_argument(tokens_, 2));
        } else if (same_word(keyword, "Place_MRK2")) {
            const std::int32_t card = int_argument(tokens_, 1);
            Quorvex_Place_MRK2(card, int_argument(tokens_, 2));
        } else if (same_word(keyword, "Ext10MHz")) {
            const std::int32_t card = int_argument(tokens_, 1);
            Quorvex_Ext10MHz(card, int_argument(tokens_, 2));
        } else if (same_word(keyword, "Load")) {
            load();
        } else if (same_word(keyword, "CreateSingleSegment")) {
            create_single_segment();
        } else if (same_word(keyword, "CreateSegments")) {
            create_segments();
        }
        // Any other keyword, "dummy" among them, is no command.
    }

    // A waveform file to card 1, channel 1: every line one sample, played once, not triggered.
    void load() {
        const std::string& path = token_at(tokens_, 1);
        if (!file_exists(path)) return;
        const auto result = waves::read_wave_file(path, waves::kCommandFileLimits, samples());
        if (!result.ok()) throw_read_error(result);
        const std::int32_t status = Quorvex_CreateSingleSegment(
            1, 1, static_cast<std::uint32_t>(result.samples), 0, 2047, 2047, samples().data(), 0);
        waves::note_single_segment(1, 1, samples().first(result.samples), 0, 2047, 2047, 0, status);
    }

    void create_single_segment() {
        const std::string& path = token_at(tokens_, 7);
        if (!file_exists(path) || tokens_.size() <= 8) return;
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
        const auto result = waves::read_wave_file(path, waves::kCommandFileLimits, samples(),
                                                  waves::LineSelection{count, false});
        if (!result.ok()) throw_read_error(result);
        if (asked > kMaxCommandSamples && result.lines > kMaxCommandSamples) throw_range_error();
        const std::int32_t status = Quorvex_CreateSingleSegment(
            card, static_cast<std::int32_t>(channel), static_cast<std::uint32_t>(result.samples),
            loops, static_cast<std::int32_t>(start_pad), static_cast<std::int32_t>(end_pad),
            samples().data(), static_cast<std::int32_t>(triggered));
        waves::note_single_segment(
            card, static_cast<std::int32_t>(channel), samples().first(result.samples), loops,
            static_cast<std::int32_t>(start_pad), static_cast<std::int32_t>(end_pad),
            static_cast<std::int32_t>(triggered), status);
    }

    void create_segments() {
        const std::string& list_path = token_at(tokens_, 6);
        if (!file_exists(list_path) || tokens_.size() <= 7) return;
        const std::uint32_t card = count_argument(tokens_, 1);
        const std::uint32_t channel = count_argument(tokens_, 2);
        const std::uint32_t num_segments = count_argument(tokens_, 3);
        const std::uint32_t start_pad = count_argument(tokens_, 4);
        const std::uint32_t end_pad = count_argument(tokens_, 5);
        const bool loop_sequence = flag_argument(tokens_, 7);

        const std::string list = read_text_file(list_path);
        const std::size_t list_lines = count_lines(list);
        // Only filled records may reach the driver: a count beyond the list is refused.
        if (list_lines > kMaxSegmentListLines || num_segments > list_lines) throw_range_error();

        std::span<TSegment> records = segments();
        std::span<std::uint16_t> buffer = samples();
        std::size_t offset = 0;
        std::size_t j = 0;
        for_each_line(list, [&](std::string_view line) {
            segment_tokens_.split(line);
            const std::string& wave_path = token_at(segment_tokens_, 0);
            const std::uint32_t n = count_argument(segment_tokens_, 1);
            const std::int32_t loops = int_argument(segment_tokens_, 2);
            const std::int32_t trig_wait = int_argument(segment_tokens_, 3);
            if (n > buffer.size() - offset) throw_range_error();
            const auto result =
                waves::read_wave_file(wave_path, waves::kCommandFileLimits, buffer.subspan(offset),
                                      waves::LineSelection{n, true});
            if (!result.ok()) throw_read_error(result);
            records[j] = TSegment{static_cast<std::uint64_t>(
                                      reinterpret_cast<std::uintptr_t>(buffer.data() + offset)),
                                  n, static_cast<std::uint64_t>(static_cast<std::int64_t>(loops)),
                                  static_cast<std::uint64_t>(static_cast<std::int64_t>(trig_wait))};
            offset += n;
            ++j;
        });
        const std::int32_t status = Quorvex_CreateSegments(
            card, static_cast<std::int32_t>(channel), num_segments,
            static_cast<std::int32_t>(start_pad), static_cast<std::int32_t>(end_pad),
            records.data(), loop_sequence ? 1 : 0);
        waves::note_segments(card, static_cast<std::int32_t>(channel),
                             records.first(std::min<std::size_t>(num_segments, records.size())),
                             static_cast<std::int32_t>(start_pad),
                             static_cast<std::int32_t>(end_pad), loop_sequence, status);
    }

    std::span<std::uint16_t> samples() {
        if (!samples_)
            samples_ = std::make_unique_for_overwrite<std::uint16_t[]>(kMaxCommandSamples);
        return {samples_.get(), kMaxCommandSamples};
    }

    std::span<TSegment> segments() {
        if (segments_.empty()) segments_.resize(kMaxSegmentListLines);
        return segments_;
    }

    TokenList tokens_;
    TokenList segment_tokens_;
    std::unique_ptr<std::uint16_t[]> samples_;
    std::vector<TSegment> segments_;
};

}  // namespace

FileOutcome run_command_text(std::string_view text) {
    FileOutcome outcome;
    outcome.lines = count_lines(text);
    FileRun run;
    std::size_t number = 0;
    for_each_line_until(text, [&](std::string_view line) {
        ++number;
        try {
            if (!run.line(line)) {
                outcome.unload = true;
                return false;
            }
        } catch (const std::exception& error) {
            outcome.error = LineError{number, error.what()};
            return false;
        }
        ++outcome.lines_run;
        return true;
    });
    return outcome;
}

}  // namespace qvx::cmd
