#include "commands/instrument_messages.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "cards/download_calls.h"
#include "cards/driver_status.h"
#include "commands/arguments.h"
#include "commands/scpi_header.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"

#ifndef QVX_VERSION
#define QVX_VERSION "0"
#endif

namespace qvx::cmd {
namespace {

using cards::DriverReport;

// A text in double quotes, each '"' in it doubled.
std::string quoted(std::string_view text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"') result.push_back('"');
        result.push_back(c);
    }
    result.push_back('"');
    return result;
}

// What the driver tells of a card found; nullopt when it has no details for that number.
struct CardInfo {
    std::string description;
    std::string usb_serial;
    std::int32_t serial_number = 0;  // 0 when it cannot be read
};

std::optional<CardInfo> card_info(std::int32_t card) {
    FT_Device_Info_Node details{};
    if (Quorvex_GetCardDetails(card, &details) != 0) return std::nullopt;
    details.Description[sizeof details.Description - 1] = '\0';
    details.SerialNumber[sizeof details.SerialNumber - 1] = '\0';
    const std::int32_t serial = Qvx_SerNum(card);
    return CardInfo{details.Description, details.SerialNumber,
                    serial == QVX_SERNUM_ERROR ? 0 : serial};
}

std::string rate_text(double rate) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed);
    return result.ec == std::errc{} ? std::string(text, result.ptr) : "0";
}

// A header that asks for a reply ends in '?'; an empty token (a quoted "") asks for nothing.
bool is_query(std::string_view header) {
    return !header.empty() && header.back() == '?';
}

std::span<const std::uint16_t> block_samples(const Block& block) {
    if (block.bytes % 2 != 0)
        throw CommandError(ErrorCode::Syntax, "Invalid block data; odd number of bytes");
    return {block.words.get(), block.bytes / 2};
}

}  // namespace

std::string_view software_version() {
    return QVX_VERSION;
}

std::string error_reply(const ErrorEntry& entry) {
    return std::to_string(static_cast<int>(entry.code)) + "," + quoted(entry.text);
}

void ErrorQueue::push(ErrorEntry entry) {
    if (entries_.size() < kCapacity) {
        entries_.push_back(std::move(entry));
    } else {
        entries_.back() = ErrorEntry{ErrorCode::QueueOverflow, "Queue overflow"};
    }
}

ErrorEntry ErrorQueue::pop() {
    if (entries_.empty()) return ErrorEntry{ErrorCode::None, "No error"};
    ErrorEntry entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
}

void CardLocks::release_all(std::uint64_t) {}

MessageExecutor::MessageExecutor(Interpreter& interpreter, MessageRules rules, CardLocks& locks)
    : interpreter_(interpreter), locks_(locks), message_rules_(std::move(rules)) {
    line_rules_.unknown_keyword_is_error = true;
    line_rules_.resolve = message_rules_.resolve;
}

std::string MessageExecutor::identity() const {
    std::string model = "none";
    std::int32_t serial = 0;
    if (const auto card = Quorvex_GetNumCards() >= 1 ? card_info(1) : std::nullopt) {
        model = describes_thraxel(card->description) ? "Thraxel" : "Quorvex";
        serial = card->serial_number;
    }
    return "Veltrane," + model + "," + std::to_string(serial) + "," +
           std::string(software_version());
}

std::string MessageExecutor::card_list() const {
    const std::int32_t count = Quorvex_GetNumCards();
    std::string list;
    for (std::int32_t n = 1; n <= count && n <= QVX_MAX_CARDS; ++n) {
        const auto card = card_info(n);
        if (!card) continue;
        if (!list.empty()) list.push_back(';');
        list += std::to_string(n) + "," + quoted(card->description) + "," +
                quoted(card->usb_serial) + "," + std::to_string(card->serial_number);
    }
    return list;
}

void MessageExecutor::wave(ReadEvent& event, MessageResult& result) {
    const std::uint32_t card = count_argument(tokens_, 1);
    const std::uint32_t channel = count_argument(tokens_, 2);
    const std::uint32_t loops = count_argument(tokens_, 3);
    const std::uint32_t start_pad = count_argument(tokens_, 4);
    const std::uint32_t end_pad = count_argument(tokens_, 5);
    const std::uint32_t triggered = count_argument(tokens_, 6);
    if (!event.has_block) throw CommandError(ErrorCode::Syntax, "Missing block data");
    const auto samples = block_samples(event.block);
    require_within_limits(cards::check_single_segment(card, samples.size(), loops));
    const std::int32_t status = cards::send_single_segment(
        card, static_cast<std::int32_t>(channel), samples, loops,
        static_cast<std::int32_t>(start_pad), static_cast<std::int32_t>(end_pad),
        static_cast<std::int32_t>(triggered));
    if (status != 0) {
        result.errors.push_back(
            {ErrorCode::Driver, DriverReport{"Quorvex_CreateSingleSegment", status, {}}.text()});
    }
}

void MessageExecutor::segment_add(Session& session, ReadEvent& event) {
    const std::int32_t loops = int_argument(tokens_, 1);
    const std::int32_t trig_wait = int_argument(tokens_, 2);
    if (!event.has_block) throw CommandError(ErrorCode::Syntax, "Missing block data");
    const auto samples = block_samples(event.block);
    require_within_limits(cards::check_segment_loops(loops));
    if (session.segments.size() >= kMaxSegmentListLines - 1) throw_range_error();
    const std::uint64_t most = std::max(qvx::largest_sequence(false), qvx::largest_sequence(true));
    if (session.segment_samples + samples.size() > most) {
        throw CommandError(
            ErrorCode::TooMuchData,
            "Too much data; the segment list holds at most " + std::to_string(most) + " samples");
    }
    session.segment_samples += samples.size();
    session.segments.push_back(SegmentEntry{std::move(event.block), loops, trig_wait});
}

void MessageExecutor::segment_download(Session& session, MessageResult& result) {
    const std::uint32_t card = count_argument(tokens_, 1);
    const std::uint32_t channel = count_argument(tokens_, 2);
    const std::uint32_t start_pad = count_argument(tokens_, 3);
    const std::uint32_t end_pad = count_argument(tokens_, 4);
    const bool loop_sequence = flag_argument(tokens_, 5);
    require_within_limits(
        cards::check_segments(card, session.segments.size(), session.segment_samples));
    std::vector<TSegment> records;
    records.reserve(session.segments.size());
    for (const SegmentEntry& segment : session.segments) {
        records.push_back(
            make_segment(block_samples(segment.samples),
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(segment.loops)),
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(segment.trig_wait))));
    }
    const std::int32_t status = cards::send_segments(
        card, static_cast<std::int32_t>(channel), records, static_cast<std::int32_t>(start_pad),
        static_cast<std::int32_t>(end_pad), loop_sequence);
    if (status != 0) {
        result.errors.push_back(
            {ErrorCode::Driver, DriverReport{"Quorvex_CreateSegments", status, {}}.text()});
    }
}

std::optional<std::string> MessageExecutor::message(Session& session, ReadEvent& event,
                                                    MessageResult& result) {
    tokens_.split(event.text);
    if (tokens_.empty()) return std::nullopt;  // an empty message does nothing
    const std::string& header = tokens_[0];
    if (header_matches("*OPC?", header)) return "1";
    if (header_matches("*IDN?", header)) return identity();
    if (header_matches("*CLS", header)) {
        session.errors.clear();
        return std::nullopt;
    }
    if (header_matches("SYSTem:ERRor[:NEXT]?", header)) return error_reply(session.errors.pop());
    if (header_matches("CARD:COUNt?", header)) {
        const std::int32_t count = Quorvex_GetNumCards();
        return std::to_string(count < 0 ? 0 : count);
    }
    if (header_matches("CARD:LIST?", header)) return card_list();
    if (header_matches("CLOCk?", header))
        return rate_text(Sample_Clock_Rate(int_argument(tokens_, 1)));
    if (header_matches("RUN:STATus?", header))
        return std::to_string(Qvx_RUN_STATUS(int_argument(tokens_, 1)));
    if (header_matches("WAVE", header)) {
        wave(event, result);
        return std::nullopt;
    }
    if (header_matches("SEGment:ADD", header)) {
        segment_add(session, event);
        return std::nullopt;
    }
    if (header_matches("SEGment:CLEar", header)) {
        session.segments.clear();
        session.segment_samples = 0;
        return std::nullopt;
    }
    if (header_matches("SEGment:DOWNload", header)) {
        segment_download(session, result);
        return std::nullopt;
    }
    if (same_word(event.text, "unload_api")) {
        if (!message_rules_.allow_remote_unload) {
            throw CommandError(ErrorCode::SettingsConflict,
                               "Settings conflict; remote unload not allowed");
        }
        result.unload = true;
        return std::nullopt;
    }
    if (is_query(header)) throw_unknown_keyword(header);
    const LineOutcome outcome = interpreter_.run_line(event.text, line_rules_);
    for (const DriverReport& report : outcome.reports)
        result.errors.push_back({ErrorCode::Driver, report.text()});
    return std::nullopt;
}

MessageResult MessageExecutor::run(Session& session, ReadEvent&& event) {
    MessageResult result;
    if (event.error != ErrorCode::None) {
        result.errors.push_back({event.error, std::move(event.error_text)});
    } else {
        try {
            result.reply = message(session, event, result);
        } catch (const CommandError& error) {
            result.errors.push_back({error.code(), error.what()});
        } catch (const std::exception& error) {
            result.errors.push_back({ErrorCode::Syntax, error.what()});
        }
        // A query answers even when it failed.
        if (!result.reply && !tokens_.empty() && is_query(tokens_[0])) result.reply = "";
    }
    for (const ErrorEntry& entry : result.errors) session.errors.push(entry);
    return result;
}

}  // namespace qvx::cmd
