/*
 * Runs one message from a connection, either a command-file line or a SCPI program message, and
 * gathers its reply and errors in a MessageResult. MessageExecutor::run picks the path by the
 * first word: command_line checks the line and hands it to the interpreter, while program_message
 * parses units and gives each to a Unit, whose run switches on the matched command. Helpers refuse
 * input by throwing CommandError; a failed download is added to the result instead. Values being
 * prepared live in the Session, and what was set on a card is recorded in CardLocks, which the
 * connections share.
 */
#include "commands/instrument_messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "cards/card_startup.h"
#include "cards/download_calls.h"
#include "cards/driver_status.h"
#include "commands/arguments.h"
#include "commands/scpi_command_table.h"
#include "commands/scpi_error.h"
#include "commands/scpi_parser.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"

#ifndef QVX_VERSION
#define QVX_VERSION "0"
#endif

namespace qvx::cmd {
namespace {

using cards::DriverReport;

// The sample codes a card plays: 12 bits.
constexpr std::uint16_t kLargestCode = 4095;
// The repetition timer's rates (the driver's range), as periods in seconds.
constexpr double kShortestPeriod = 1.0 / 200'000.0;
// A faster rate is a shorter period: 200,000 per second is 5 microseconds and 20,000 per second is
// 50. A period outside that span is refused.
constexpr double kLongestPeriod = 1.0 / 20'000.0;
// The lowest sample clock the synthesiser makes, and the highest each model is made for.
constexpr double kLowestClock = 25e6;
constexpr double highest_clock(bool thrx) {
    return thrx ? 4.0e9 : 2.5e9;
}
// Run status byte of a card that plays.
constexpr std::int32_t kRunning = 0x40;
// Bit 8 of the operation status word, so a card that plays is reported as 256.
constexpr std::uint16_t kOperationRunning = 1u << 8;
// The bounds of a number the driver itself judges.
constexpr double kAnyNumber = 1e300;

// A text in double quotes, each '"' in it doubled and every byte outside printable ASCII written
// as \xHH (a line feed in a card's description must not end the reply).
std::string quoted(std::string_view text) {
    // Quotes are doubled in the text that printable returns, so a"b comes out as "a""b" and a
    // quote inside cannot end the string early.
    std::string result = "\"";
    for (const char c : printable(text, 1024)) {
        if (c == '"') result.push_back('"');
        result.push_back(c);
    }
    result.push_back('"');
    return result;
}

// The description text alone decides the name. The card itself is not asked, so this works for one
// that is not open.
std::string model_name(const CardInfo& card) {
    return describes_thraxel(card.description) ? "Thraxel" : "Quorvex";
}

// A whole number in full ("7000000000"), any other value in its shortest form ("5e-06").
std::string number_text(double value) {
    char text[64];
    // Below 1e15 a whole double is exact and its fixed form short, so 2.5e9 prints as 2500000000.
    // Larger values, and infinity, which equals its own floor, take the shortest form.
    const bool whole = value == std::floor(value) && std::fabs(value) < 1e15;
    const auto result =
        whole ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the string is cut at result.ptr.
    return result.ec == std::errc{} ? std::string(text, result.ptr) : "0";
}

// Writes a rate without an exponent, since the plain form of to_chars would choose 2.5e+09 for
// 2500000000. Fractions keep as many digits as are needed to read the same double back. A value
// too long for the 64 characters comes out as "0".
std::string rate_text(double rate) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed);
    return result.ec == std::errc{} ? std::string(text, result.ptr) : "0";
}

// Marked noreturn so that helpers ending in it need no return value. The code matters beyond the
// text: when a unit fails, program_message stops the whole message for -100 to -199 and goes on
// after other codes.
[[noreturn]] void fail(ErrorCode code, const std::string& detail) {
    throw CommandError(code, detail);
}

// The span points into the block and owns nothing, so the block must outlive it. An odd count
// would leave half a sample: 7 bytes are refused, 8 bytes give 4 samples. An empty block gives an
// empty span, so a caller that needs data has to test for it.
std::span<const std::uint16_t> block_samples(const Block& block) {
    if (block.bytes % 2 != 0)
        fail(ErrorCode::BlockData, "Block data error;odd number of bytes (16-bit samples)");
    return {block.words.get(), block.bytes / 2};
}

// The limits a download keeps on its card: whole sequencer blocks and 12-bit codes.
void check_samples(std::int32_t card, std::span<const std::uint16_t> samples) {
    // The block size is taken from the model of this card, so the card must be settled before a
    // length can be judged. Empty input needs its own test because 0 % per_block is 0.
    const std::uint32_t per_block = samples_per_sequencer_block(Is_Thrx_Card(card));
    if (samples.empty() || samples.size() % per_block != 0) {
        fail(ErrorCode::Range, std::to_string(samples.size()) + " samples, not a whole number of " +
                                   std::to_string(per_block) + "-sample blocks");
    }
    // ORing the samples allows one test for the whole download. 4095 has just the low 12 bits set,
    // so the result exceeds it exactly when some sample has a higher bit. For 4095 and 1 the OR
    // stays 4095, while a single 4096 pushes it over. The search for the position runs only in
    // that case and is then sure to find a sample.
    std::uint16_t all = 0;
    for (const std::uint16_t s : samples) all |= s;
    if (all > kLargestCode) {
        const auto bad = std::find_if(samples.begin(), samples.end(),
                                      [](std::uint16_t s) { return s > kLargestCode; });
        fail(ErrorCode::Range, "sample " + std::to_string(*bad) + " at " +
                                   std::to_string(bad - samples.begin()) + ", at most 4095");
    }
}

// A filled LimitCheck means that a limit was broken and carries the reason; an empty one passes.
void require(const cards::LimitCheck& check) {
    if (check) fail(ErrorCode::Range, check->detail);
}

// A driver call that failed, as the error that says what it means (the same for a command-file
// line as for a SCPI command).
ErrorEntry driver_error(const DriverReport& report) {
    // The named statuses are tested before the range 1 to QVX_FT_OTHER_ERROR, so one that lies
    // inside that range still gets its own code. A status that matches nothing stays a general
    // Driver error.
    const std::int32_t status = report.status;
    const std::string text = report.text();
    ErrorCode code = ErrorCode::Driver;
    if (status == QVX_CARD_NOT_OPEN)
        code = ErrorCode::SettingsConflict;
    else if (status == QVX_NO_CARD_FOUND || status == QVX_CARD_NUM_TOO_HIGH ||
             status == QVX_FT_DEVICE_NOT_FOUND)
        code = ErrorCode::HardwareMissing;
    else if (status == QVX_BAD_ARGUMENT)
        code = ErrorCode::Range;
    else if (status > 0 && status <= QVX_FT_OTHER_ERROR)
        code = ErrorCode::Hardware;
    return {code, text};
}

// Wraps a bare status in a report, so calls made directly from this code get the same mapping as
// those the interpreter reports.
ErrorEntry driver_error(const char* function, std::int32_t status) {
    return driver_error(DriverReport{function, status, {}});
}

// Turns a non-zero status into a throw, which ends the command at that step. A caller that records
// a setting after this call therefore records it only when the driver took it.
void require_status(const char* function, std::int32_t status) {
    if (status != 0) {
        const ErrorEntry entry = driver_error(function, status);
        fail(entry.code, entry.text);
    }
}

// The card a command addresses must be there and open.
void require_open(std::int32_t card) {
    // The order of the tests decides which error is given. A number outside the range is Range,
    // and a held card passes without the cards being counted. For the rest, with 2 cards found,
    // card 3 is HardwareMissing and card 2 is SettingsConflict, since it is there but not open.
    if (card < 1 || card > QVX_MAX_CARDS)
        fail(ErrorCode::Range, "card " + std::to_string(card) + ", cards are 1 to 10");
    if (Card_Held(card)) return;
    // A negative count is treated as 0, so the card is then reported as not found, with 0 found.
    const std::int32_t count = std::max(Quorvex_GetNumCards(), 0);
    if (card > count)
        fail(ErrorCode::HardwareMissing,
             "card " + std::to_string(card) + " not found, " + std::to_string(count) + " found");
    fail(ErrorCode::SettingsConflict, "card " + std::to_string(card) + " is not open");
}

// The words of the command-file language.
constexpr std::string_view kCommandWords[] = {
    "Open",
    "Close",
    "Initialize",
    "PWR_DWN",
    "SetClkRate",
    "SelExtTrig",
    "Run",
    "Stop",
    "SoftTrigger",
    "Debug",
    "Place_MRK2",
    "Ext10MHz",
    "Load",
    "CreateSingleSegment",
    "CreateSegments",
    "unload_api",
    "dummy",
};
// The most tokens of each (keyword included); lines with more are refused on the socket.
struct CommandShape {
    std::string_view word;
    std::size_t most;
};
// A new word needs an entry in kCommandWords, which sends the line to command_line, and one here,
// which limits its length. Without an entry here command_line does not test the count. The limit
// is compared with the number of tokens, so SetClkRate with 3 takes two arguments.
constexpr CommandShape kShapes[] = {
    {"Open", 2},
    {"Close", 2},
    {"Initialize", 2},
    {"PWR_DWN", 2},
    {"SetClkRate", 3},
    {"SelExtTrig", 3},
    {"Run", 3},
    {"Stop", 2},
    {"SoftTrigger", 2},
    {"Debug", 3},
    {"Place_MRK2", 3},
    {"Ext10MHz", 3},
    {"Load", 2},
    {"CreateSingleSegment", 9},
    {"CreateSegments", 8},
    {"unload_api", 1},
    {"dummy", 1},
};

// Puts the errors the message added since the last call into the session's queue, in their
// order: a query later in the same message (SYSTem:ERRor?, *ESR?) sees them.
void queue_errors(Session& session, MessageResult& result) {
    // result.queued counts the errors already handed over, so calling this before each unit and
    // once more at the end queues none of them twice.
    for (; result.queued < result.errors.size(); ++result.queued) {
        ErrorEntry& entry = result.errors[result.queued];
        // The text is rewritten in place, so the result and the session's queue carry the same
        // wording.
        entry.text = scpi_error_text(entry.code, entry.text);
        session.errors.push(entry);
        // The bits are added to those already there and stay until the event status is read or
        // cleared.
        session.event_status |= static_cast<std::uint8_t>(event_status_bits(entry.code));
    }
}

// The word is a view into text and is valid only as long as text is. Blank or empty text gives an
// empty word.
std::string_view first_word(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    return text.substr(i, end - i);
}

}  // namespace

bool is_command_line(std::string_view text) {
    // Only the first word decides: "Run 1 0" is a command line, while "*IDN?" goes to the SCPI
    // parser.
    const std::string_view word = first_word(text);
    for (const std::string_view keyword : kCommandWords)
        if (same_word(word, keyword)) return true;
    return false;
}

std::string_view software_version() {
    return QVX_VERSION;
}

// The code comes first and unquoted, then a comma and the quoted text, so an entry starts like
// -109,"...
std::string error_reply(const ErrorEntry& entry) {
    return std::to_string(static_cast<int>(entry.code)) + "," + quoted(entry.text);
}

void ErrorQueue::push(ErrorEntry entry) {
    // When the queue is full, the newest entry is replaced by the overflow mark and the incoming
    // one is dropped. The oldest errors survive in their order and the size stays at kCapacity. A
    // second overflow just writes the same mark again.
    if (entries_.size() < kCapacity) {
        entries_.push_back(std::move(entry));
    } else {
        entries_.back() = ErrorEntry{ErrorCode::QueueOverflow, "Queue overflow"};
    }
}

ErrorEntry ErrorQueue::pop() {
    // An empty queue gives a normal entry, so a caller can build its reply without testing for
    // emptiness first.
    if (entries_.empty()) return ErrorEntry{ErrorCode::None, "No error"};
    ErrorEntry entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
}

// Asking again from the session that already holds the card succeeds and refreshes the peer name.
// Owner 0 means free, so a session id must not be 0. Numbers outside 1 to QVX_MAX_CARDS are
// refused before they can index cards_.
bool CardLocks::request(const Session& session, std::int32_t card) {
    if (card < 1 || card > QVX_MAX_CARDS) return false;
    // The test and the assignment happen under one lock, so two connections asking at the same
    // time cannot both get the card.
    std::scoped_lock lock(mutex_);
    Entry& entry = cards_[card - 1];
    if (entry.owner != 0 && entry.owner != session.id) return false;
    entry.owner = session.id;
    entry.peer = session.peer;
    return true;
}

// Frees all cards the session holds, not just the selected one. The settings recorded for them
// stay, since they describe the card and not its holder.
void CardLocks::release_all(std::uint64_t session_id) {
    std::scoped_lock lock(mutex_);
    for (Entry& entry : cards_) {
        if (entry.owner == session_id) {
            entry.owner = 0;
            entry.peer.clear();
        }
    }
}

std::string CardLocks::owner(std::int32_t card) const {
    if (card < 1 || card > QVX_MAX_CARDS) return {};
    std::scoped_lock lock(mutex_);
    const Entry& entry = cards_[card - 1];
    // A held card whose peer has no name answers "?", because an empty string already means a free
    // card or a number out of range.
    return entry.owner == 0 ? std::string() : (entry.peer.empty() ? "?" : entry.peer);
}

// Throws only when another session holds the card; a free card and the caller's own pass. A number
// outside the range passes too, since judging the range is left to others such as require_open.
void CardLocks::check(const Session& session, std::int32_t card) const {
    if (card < 1 || card > QVX_MAX_CARDS) return;
    std::scoped_lock lock(mutex_);
    const Entry& entry = cards_[card - 1];
    if (entry.owner != 0 && entry.owner != session.id)
        fail(ErrorCode::SettingsConflict,
             "card " + std::to_string(card) + " locked by " + printable(entry.peer, 64));
}

// Returns a copy made under the lock, so the caller can read it while another connection changes
// the card. The sample blocks are shared pointers, so the copy keeps them alive even when a new
// download replaces them. A number out of range gives default settings.
CardLocks::CardSettings CardLocks::settings(std::int32_t card) const {
    if (card < 1 || card > QVX_MAX_CARDS) return {};
    std::scoped_lock lock(mutex_);
    return cards_[card - 1].settings;
}

// One message unit being run: its data, and the helpers that read them as a command takes them.
class MessageExecutor::Unit {
  public:
    // Stores references only, so a Unit must not outlive the objects that program_message passes
    // in. One is made for each unit of a message.
    Unit(MessageExecutor& executor, Session& session, ReadEvent& event, const ProgramUnit& unit,
         const ScpiMatch& match, MessageResult& result)
        : x_(executor),
          session_(session),
          event_(event),
          unit_(unit),
          match_(match),
          result_(result) {}

    // Runs the unit; its answer for a query.
    std::optional<std::string> run();

  private:
    // Parameter count: fewer than `least` is -109, more than `most` -108 (-168 for a block).
    void expect(std::size_t least, std::size_t most) const {
        if (unit_.data.size() < least)
            fail(ErrorCode::MissingParameter, std::to_string(unit_.data.size()) + " parameters, " +
                                                  std::to_string(least) + " needed");
        if (unit_.data.size() > most) {
            // The surplus parameters are searched for a block first, so data sent to a command
            // that takes none is reported as that and not as a wrong count.
            for (std::size_t i = most; i < unit_.data.size(); ++i)
                if (unit_.data[i].kind == DataKind::Block)
                    fail(ErrorCode::BlockNotAllowed, std::string(unit_.header) + " takes no block");
            fail(
                ErrorCode::ParameterNotAllowed,
                std::to_string(unit_.data.size()) + " parameters, at most " + std::to_string(most));
        }
    }
    // Picks the error by the kind that came instead. Each path throws, so code after a call to
    // this may rely on the datum having the wanted kind.
    [[noreturn]] void wrong_type(const ProgramDatum& datum, std::string_view wanted) const {
        if (datum.kind == DataKind::Block)
            fail(ErrorCode::BlockNotAllowed, std::string(wanted) + " expected");
        if (datum.kind == DataKind::String)
            fail(ErrorCode::DataType, std::string(wanted) + " expected, not a string");
        if (datum.kind == DataKind::Character)
            fail(ErrorCode::IllegalValue,
                 printable(datum.text, 40) + ", " + std::string(wanted) + " expected");
        fail(ErrorCode::DataType, std::string(wanted) + " expected");
    }

    // A number in `unit` (its multipliers taken), MIN/MAX/DEF standing for the limits, checked
    // against them.
    double number(std::size_t i, std::string_view unit, double least, double most,
                  double preset) const {
        // The parameter count must have been tested before, usually by expect. Otherwise at throws
        // std::out_of_range, which is no CommandError and would be reported as a Driver error for
        // the whole message.
        const ProgramDatum& datum = unit_.data.at(i);
        if (datum.kind == DataKind::Character) {
            // The limit words return at once, with no suffix or range test, because least, most
            // and preset are already given in the base unit.
            if (node_word(datum.text, "MINimum")) return least;
            if (node_word(datum.text, "MAXimum")) return most;
            if (node_word(datum.text, "DEFault")) return preset;
        }
        if (datum.kind != DataKind::Number) wrong_type(datum, "a number");
        // The factor brings a number with a suffix to the base unit: 20 with a multiplier of 1000
        // is judged as 20000. An empty unit marks a plain count, for which a suffix of any kind is
        // an error.
        double factor = 1;
        if (!datum.suffix.empty()) {
            if (unit.empty())
                fail(ErrorCode::SuffixNotAllowed, printable(datum.suffix, 20) + " after a count");
            if (!suffix_multiplier(datum.suffix, unit, factor))
                fail(ErrorCode::InvalidSuffix,
                     printable(datum.suffix, 20) + ", " + std::string(unit) + " expected");
        }
        const double value = datum.number * factor;
        // Written as a negated in-range test so that a NaN is refused too, since each comparison
        // with it is false.
        if (!(value >= least && value <= most))
            fail(ErrorCode::Range, number_text(value) + (unit.empty() ? "" : " ") +
                                       std::string(unit) + ", " + number_text(least) + " to " +
                                       number_text(most));
        return value;
    }
    std::int64_t integer(std::size_t i, std::int64_t least, std::int64_t most,
                         std::int64_t preset) const {
        // The limits are tested before rounding, and as they are whole numbers the rounded value
        // stays inside them. 2.5 becomes 3, since llround takes halves away from zero, while 255.4
        // with a limit of 255 is refused. A limit has to stay below 2 to the power of 53 to be
        // exact as a double.
        return static_cast<std::int64_t>(
            std::llround(number(i, "", static_cast<double>(least), static_cast<double>(most),
                                static_cast<double>(preset))));
    }
    bool boolean(std::size_t i) const {
        const ProgramDatum& datum = unit_.data.at(i);
        if (datum.kind == DataKind::Character) {
            if (same_word(datum.text, "ON")) return true;
            if (same_word(datum.text, "OFF")) return false;
        }
        // Only exactly 0 and 1 without a suffix count. 2, 0.5 and a 1 with a unit get IllegalValue
        // below, and other kinds go to wrong_type.
        if (datum.kind == DataKind::Number && datum.suffix.empty()) {
            if (datum.number == 0) return false;
            if (datum.number == 1) return true;
        }
        if (datum.kind == DataKind::Number)
            fail(ErrorCode::IllegalValue, printable(datum.text, 40) + ", ON, OFF, 1 or 0 expected");
        wrong_type(datum, "ON, OFF, 1 or 0");
    }
    // Returns the position in the list, so the order of the words is part of the meaning: EXT in
    // {INTernal, EXTernal} gives 1. Reordering a list changes what its caller does.
    std::size_t choice(std::size_t i, std::initializer_list<std::string_view> words) const {
        const ProgramDatum& datum = unit_.data.at(i);
        if (datum.kind != DataKind::Character) wrong_type(datum, "a name");
        std::size_t n = 0;
        for (const std::string_view word : words) {
            if (node_word(datum.text, word)) return n;
            ++n;
        }
        fail(ErrorCode::IllegalValue, printable(datum.text, 40) + " is not a choice");
    }
    // Returns the event's own block and not a copy, so a caller can move the samples out without
    // copying them. After such a move the same block must not be read again. datum.block is the
    // number of the block within the event.
    Block& block(std::size_t i) const {
        const ProgramDatum& datum = unit_.data.at(i);
        if (datum.kind != DataKind::Block) {
            if (datum.kind == DataKind::Character)
                fail(ErrorCode::CharacterDataNotAllowed, "a block expected");
            fail(ErrorCode::DataType, "a block expected");
        }
        return event_.block_number(datum.block);
    }
    static bool node_word(std::string_view text, std::string_view word) {
        // Counts the characters before the first lower-case letter, which make up the short form.
        // MINimum gives 3, so MIN and MINimum match but MINI does not. BUS has no lower-case
        // letter and therefore one form only.
        std::size_t capitals = 0;
        while (capitals < word.size() && !(word[capitals] >= 'a' && word[capitals] <= 'z'))
            ++capitals;
        return same_word(text, word) || same_word(text, word.substr(0, capitals));
    }

    // The channel of a "[SOURce#]" header on the selected card.
    std::size_t channel() const {
        // A header without a suffix means channel 1. The upper limit follows the selected card, so
        // channel 2 is an error while a one-channel card is selected. The result less 1 is a valid
        // index into the session's channels.
        const std::int64_t ch = match_.suffixes.empty() ? 1 : match_.suffixes[0];
        const std::int64_t most = Is_Thrx_Card(session_.card) ? 1 : 2;
        if (ch < 1 || ch > most)
            fail(ErrorCode::SuffixOutOfRange,
                 "channel " + std::to_string(ch) + ", 1 to " + std::to_string(most));
        return static_cast<std::size_t>(ch);
    }
    // Goes through channel(), so a bad suffix throws here as well. The values belong to the
    // session and not to a card, so they stay the same when another card is selected.
    ChannelSettings& settings() const { return session_.channels[channel() - 1]; }

    // The selected card, there and open; for a command that changes it, not held by another.
    std::int32_t card_to_read() const {
        require_open(session_.card);
        return session_.card;
    }
    // Open is tested before the lock, so a card that is not open is reported as such even when
    // another session holds it.
    std::int32_t card_to_change(std::int32_t card) const {
        require_open(card);
        x_.locks_.check(session_, card);
        return card;
    }
    std::int32_t card_to_change() const { return card_to_change(session_.card); }
    // A card number given as an argument (older forms).
    std::int32_t card_argument(std::size_t i) const {
        // DEF stands for card 1, and a number outside 1 to QVX_MAX_CARDS throws. Whether the card
        // is open is not tested here.
        return static_cast<std::int32_t>(integer(i, 1, QVX_MAX_CARDS, 1));
    }

    std::string identity() const;
    std::string catalog() const;
    std::string card_list() const;
    std::uint8_t status_byte() const;
    std::uint16_t operation_condition() const;
    void reset_card();
    std::string self_test() const;
    void download_single(std::int32_t card, std::size_t channel, Block&& samples,
                         std::int32_t loops, std::int32_t start_pad, std::int32_t end_pad,
                         bool triggered);
    std::string samples_block(std::size_t channel) const;
    void sequence_append();
    void sequence_download();
    void segment_add();
    void segment_download();
    void trigger_source(std::size_t source);

    MessageExecutor& x_;
    Session& session_;
    ReadEvent& event_;
    const ProgramUnit& unit_;
    const ScpiMatch& match_;
    MessageResult& result_;
};

std::string MessageExecutor::Unit::identity() const {
    // These values stand when nothing is known about the selected card, so the reply has its four
    // fields in either case.
    std::string model = "none";
    std::int32_t serial = 0;
    if (const auto card = x_.locks_.catalog().info(session_.card)) {
        model = model_name(*card);
        serial = card->serial_number;
    }
    return "Veltrane," + model + "," + std::to_string(serial) + "," +
           std::string(software_version());
}

std::string MessageExecutor::Unit::catalog() const {
    CardCatalog& cards = x_.locks_.catalog();
    const std::int32_t count = cards.count();
    std::string list;
    // A number without information is skipped, but the others keep theirs, so the list can hold
    // cards 1 and 3.
    for (std::int32_t n = 1; n <= count && n <= QVX_MAX_CARDS; ++n) {
        const auto card = cards.info(n);
        if (!card) continue;
        if (!list.empty()) list.push_back(',');
        list += quoted(std::to_string(n) + " " + model_name(*card) + " " +
                       std::to_string(card->serial_number));
    }
    // With no card the reply is one empty string in quotes, not an empty reply.
    return list.empty() ? "\"\"" : list;
}

std::string MessageExecutor::Unit::card_list() const {
    CardCatalog& cards = x_.locks_.catalog();
    const std::int32_t count = cards.count();
    std::string list;
    for (std::int32_t n = 1; n <= count && n <= QVX_MAX_CARDS; ++n) {
        const auto card = cards.info(n);
        if (!card) continue;
        // Semicolons part the cards and commas the fields of one card. With no card the text stays
        // empty, unlike the catalog's pair of quotes.
        if (!list.empty()) list.push_back(';');
        list += std::to_string(n) + "," + quoted(card->description) + "," +
                quoted(card->usb_serial) + "," + std::to_string(card->serial_number);
    }
    return list;
}

std::uint16_t MessageExecutor::Unit::operation_condition() const {
    const std::int32_t card = session_.card;
    // A card that is not open counts as not running instead of throwing, so the event query can
    // use this without an open card.
    if (!Card_Held(card)) return 0;
    const std::int32_t status = Qvx_RUN_STATUS(card);
    return (status & kRunning) != 0 ? kOperationRunning : 0;
}

std::uint8_t MessageExecutor::Unit::status_byte() const {
    std::uint8_t stb = 0;
    if (session_.errors.size() > 0) stb |= 1u << 2;
    if (session_.message_available) stb |= 1u << 4;
    // Bits 5 and 7 are summaries: each is set when a recorded event is also enabled in its mask.
    // An event that is not enabled shows only in its own register.
    if ((session_.event_status & session_.event_enable) != 0) stb |= 1u << 5;
    if ((session_.operation_event & session_.operation_enable) != 0) stb |= 1u << 7;
    // Bit 6 sums up the other bits, so it is computed last, and the mask keeps it from enabling
    // itself. With an error queued (4) and a service enable of 4, the byte is 4 + 64 = 68.
    if ((stb & session_.service_enable & ~0x40u) != 0) stb |= 1u << 6;
    return stb;
}

void MessageExecutor::Unit::reset_card() {
    const std::int32_t card = card_to_change();
    const bool thrx = Is_Thrx_Card(card);
    // The card is stopped before its reference, clock and trigger inputs change. A step that fails
    // throws, so the record below is rewritten only after the card has taken all of them.
    require_status("Quorvex_Stop", Quorvex_Stop(card));
    // The driver is called only if the record says the external reference is on. This comes before
    // the clock is set, so the start rate is set with the internal reference in place.
    if (x_.locks_.settings(card).external_reference) {
        require_status("Quorvex_Ext10MHz", Quorvex_Ext10MHz(card, 0));
    }
    if (Quorvex_SetClkRate(card, cards::start_clock_rate(thrx)) == 0.0)
        fail(ErrorCode::Hardware, "Quorvex_SetClkRate did not set the clock");
    require_status("Quorvex_SelExtTrig", Quorvex_SelExtTrig(card, 0));
    require_status("Qvx_EN_TRIG_REP", Qvx_EN_TRIG_REP(card, 0));
    x_.locks_.change(card, [](CardLocks::CardSettings& s) {
        s.external_reference = false;
        s.trigger = CardLocks::Trigger::Immediate;
    });
    // Covers both channels and so drops a sequence that was appended but not yet downloaded. The
    // samples recorded for the card are not touched.
    for (ChannelSettings& channel : session_.channels) channel = ChannelSettings{};
}

std::string MessageExecutor::Unit::self_test() const {
    const std::int32_t card = session_.card;
    // The first test that fails gives the answer: 1 for a card number above the count, 2 for a
    // card that is not open, 3 for a failed register read, 4 for a run status of zero. A missing
    // card is thus an answer here and not an error.
    if (!Card_Held(card)) return card > Quorvex_GetNumCards() ? "1" : "2";
    std::uint32_t value = 0;
    if (Quorvex_Read_Reg(card, &value) != 0) return "3";
    const std::int32_t status = Qvx_RUN_STATUS(card);
    if (status == 0) return "4";
    return "0";
}

void MessageExecutor::Unit::download_single(std::int32_t card, std::size_t ch, Block&& block,
                                            std::int32_t loops, std::int32_t start_pad,
                                            std::int32_t end_pad, bool triggered) {
    // Checks, download and record follow in this order. The block is moved only at the end, after
    // the driver has been given the samples through the span, so a failure leaves the earlier
    // record of the channel in place.
    const auto samples = block_samples(block);
    check_samples(card, samples);
    require(cards::check_single_segment(static_cast<std::uint32_t>(card), samples.size(),
                                        static_cast<std::uint64_t>(loops)));
    const std::int32_t status = cards::send_single_segment(
        static_cast<std::uint32_t>(card), static_cast<std::int32_t>(ch), samples,
        static_cast<std::uint32_t>(loops), start_pad, end_pad, triggered ? 1 : 0);
    // The error goes straight into the result, and the return skips the record: what the channel
    // is known to hold changes only with a successful download.
    if (status != 0) {
        result_.errors.push_back(driver_error("Quorvex_CreateSingleSegment", status));
        return;
    }
    auto kept = std::make_shared<const Block>(std::move(block));
    // The one-channel card has one channel whatever number the download named.
    const std::size_t index = Is_Thrx_Card(card) ? 0 : ch - 1;
    // The channel's list gets a single block here, replacing what was there; a sequence download
    // records one block for each segment.
    x_.locks_.change(card, [&](CardLocks::CardSettings& s) { s.samples[index] = {kept}; });
}

std::string MessageExecutor::Unit::samples_block(std::size_t ch) const {
    // The answer comes from the record of downloads, not from the card, so only samples that
    // passed through here can be read back.
    const auto kept = x_.locks_.settings(session_.card).samples[ch - 1];
    if (kept.empty())
        fail(ErrorCode::SettingsConflict,
             "nothing downloaded to channel " + std::to_string(ch) + " through the server");
    std::size_t bytes = 0;
    for (const auto& block : kept) bytes += block->bytes;
    const std::string length = std::to_string(bytes);
    // A definite-length block starts with #, the number of digits in the length, and the length in
    // bytes. 1024 samples are 2048 bytes, so the head is #42048.
    std::string reply = "#" + std::to_string(length.size()) + length;
    const std::size_t head = reply.size();
    // Sized once, so the loops can write by index. They fill it exactly, because block_samples has
    // refused blocks with an odd number of bytes before they were kept.
    reply.resize(head + bytes);
    std::size_t at = head;
    for (const auto& block : kept) {
        for (std::size_t i = 0; i < block->bytes / 2; ++i) {
            const std::uint16_t word = block->words[i];
            // The low byte goes first whatever the byte order of the machine: 0x0ABC is sent as BC
            // 0A.
            reply[at++] = static_cast<char>(word & 0xFF);
            reply[at++] = static_cast<char>(word >> 8);
        }
    }
    return reply;
}

void MessageExecutor::Unit::sequence_append() {
    expect(3, 3);
    // Appending changes only the session. The card must be open, as its model decides the limits,
    // but it may be locked by another session.
    const std::int32_t card = card_to_read();
    ChannelSettings& s = settings();
    const auto loops = static_cast<std::int32_t>(integer(0, 0, QVX_MAX_LOOPS, 1));
    const bool wait = boolean(1);
    Block& samples_block = block(2);
    const auto samples = block_samples(samples_block);
    check_samples(card, samples);
    // Both this test and the next count the new segment in, and nothing has been stored yet, so a
    // refused append leaves the sequence as it was.
    if (s.sequence.size() >= QVX_MAX_SEGMENTS)
        fail(ErrorCode::TooMuchData, std::to_string(s.sequence.size() + 1) + " segments, at most " +
                                         std::to_string(QVX_MAX_SEGMENTS));
    require(cards::check_segments(static_cast<std::uint32_t>(card), s.sequence.size() + 1,
                                  s.sequence_samples + samples.size()));
    // The running total must move with the list: the next append and the download are judged by it
    // without adding up the segments again.
    s.sequence_samples += samples.size();
    s.sequence.push_back({std::make_shared<const Block>(std::move(samples_block)), loops, wait});
}

void MessageExecutor::Unit::sequence_download() {
    expect(0, 0);
    const std::int32_t card = card_to_change();
    const std::size_t ch = channel();
    ChannelSettings& s = settings();
    if (s.sequence.empty()) fail(ErrorCode::SettingsConflict, "the sequence is empty");
    // Tested again although each append was, because the sequence belongs to the session and
    // another card may have been selected since.
    require(cards::check_segments(static_cast<std::uint32_t>(card), s.sequence.size(),
                                  s.sequence_samples));
    std::vector<TSegment> records;
    std::vector<std::shared_ptr<const Block>> kept;
    records.reserve(s.sequence.size());
    // Records and kept blocks are filled in the order of appending, so reading the channel back
    // returns the segments joined in that order.
    for (const SequenceEntry& entry : s.sequence) {
        records.push_back(make_segment(block_samples(*entry.samples),
                                       static_cast<std::uint64_t>(entry.loops),
                                       entry.trig_wait ? 1u : 0u));
        kept.push_back(entry.samples);
    }
    const std::int32_t status =
        cards::send_segments(static_cast<std::uint32_t>(card), static_cast<std::int32_t>(ch),
                             records, s.start_pad, s.end_pad, s.sequence_loop);
    if (status != 0) {
        result_.errors.push_back(driver_error("Quorvex_CreateSegments", status));
        return;
    }
    const std::size_t index = Is_Thrx_Card(card) ? 0 : ch - 1;
    // The sequence stays in the session and can be downloaded again; only the list of shared
    // pointers moves into the card's record, so the samples are not copied.
    x_.locks_.change(card, [&](CardLocks::CardSettings& c) { c.samples[index] = std::move(kept); });
}

void MessageExecutor::Unit::segment_add() {
    expect(3, 3);
    // The whole 32-bit range is let through here, and check_segment_loops then decides which
    // counts are allowed.
    const auto loops = static_cast<std::int32_t>(integer(0, INT32_MIN, INT32_MAX, 1));
    const std::int32_t trig_wait = boolean(1) ? 1 : 0;
    Block& samples_block = block(2);
    const auto samples = block_samples(samples_block);
    require_within_limits(cards::check_segment_loops(loops));
    // This test and the one for the total come before the block is moved, so a refused segment
    // leaves list and total unchanged.
    if (session_.segments.size() >= kMaxSegmentListLines - 1) throw_range_error();
    // No card is named yet, so the larger of the two models' limits applies. segment_download
    // tests the total against the card it is given.
    const std::uint64_t most = std::max(largest_sequence(false), largest_sequence(true));
    if (session_.segment_samples + samples.size() > most) {
        fail(ErrorCode::TooMuchData,
             "the segment list holds at most " + std::to_string(most) + " samples");
    }
    session_.segment_samples += samples.size();
    // This list belongs to the session as a whole, not to a channel, and its entries own their
    // blocks instead of sharing them.
    session_.segments.push_back(SegmentEntry{std::move(samples_block), loops, trig_wait});
}

void MessageExecutor::Unit::segment_download() {
    expect(5, 5);
    const std::int32_t card = card_argument(0);
    const auto ch = static_cast<std::int32_t>(integer(1, 0, INT32_MAX, 1));
    const auto start_pad = static_cast<std::int32_t>(integer(2, 0, INT32_MAX, 2047));
    const auto end_pad = static_cast<std::int32_t>(integer(3, 0, INT32_MAX, 2047));
    // A number that rounds to something other than 0 counts as true here, whereas boolean accepts
    // only 0, 1, ON and OFF.
    const bool loop_sequence = integer(4, INT32_MIN, INT32_MAX, 0) != 0;
    x_.locks_.check(session_, card);
    // An empty list would download the pads alone.
    if (session_.segments.empty()) fail(ErrorCode::SettingsConflict, "the segment list is empty");
    require_within_limits(cards::check_segments(
        static_cast<std::uint32_t>(card), session_.segments.size(), session_.segment_samples));
    // The records are built from blocks that stay in the session's list, so the same list can be
    // downloaded to a second card until it is cleared.
    std::vector<TSegment> records;
    records.reserve(session_.segments.size());
    for (const SegmentEntry& segment : session_.segments) {
        records.push_back(
            make_segment(block_samples(segment.samples),
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(segment.loops)),
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(segment.trig_wait))));
    }
    const std::int32_t status = cards::send_segments(static_cast<std::uint32_t>(card), ch, records,
                                                     start_pad, end_pad, loop_sequence);
    if (status != 0) result_.errors.push_back(driver_error("Quorvex_CreateSegments", status));
}

void MessageExecutor::Unit::trigger_source(std::size_t source) {
    const std::int32_t card = card_to_change();
    // Both switches are set on each change, so the source used before is turned off. Source 1
    // turns on the external input, 3 the repetition timer, and 0 and 2 neither. What parts 0 from
    // 2 is the recorded value, which Initiate reads.
    require_status("Quorvex_SelExtTrig", Quorvex_SelExtTrig(card, source == 1 ? 1 : 0));
    require_status("Qvx_EN_TRIG_REP", Qvx_EN_TRIG_REP(card, source == 3 ? 1 : 0));
    x_.locks_.change(card, [&](CardLocks::CardSettings& s) {
        // source is a position in the caller's list of choices. That list, the names the query
        // answers with and the Trigger values must therefore keep the same order.
        s.trigger = static_cast<CardLocks::Trigger>(source);
    });
}

std::optional<std::string> MessageExecutor::Unit::run() {
    // Where a command has both forms, the query returns before the parameter count of the setting
    // form is tested. A setting ends with nullopt, so it adds nothing to the reply, not even a
    // semicolon.
    const ScpiCommand& command = *match_.command;
    const bool query = unit_.query;
    // Query forms take no parameters but the older forms' card number.
    if (query && command.op != ScpiOp::Clock && command.op != ScpiOp::RunStatus) expect(0, 0);
    switch (command.op) {
        case ScpiOp::Cls:
            expect(0, 0);
            // Clears what has been recorded; the enable masks keep their values.
            session_.errors.clear();
            session_.event_status = 0;
            session_.operation_event = 0;
            return std::nullopt;
        case ScpiOp::Ese:
            if (query) return std::to_string(session_.event_enable);
            expect(1, 1);
            session_.event_enable = static_cast<std::uint8_t>(integer(0, 0, 255, 0));
            return std::nullopt;
        case ScpiOp::Esr: {
            // Reading clears the register, so the value is copied first and a bit is reported
            // once.
            const std::uint8_t value = session_.event_status;
            session_.event_status = 0;
            return std::to_string(value);
        }
        case ScpiOp::Idn:
            return identity();
        case ScpiOp::Opc:
            if (query) return "1";
            expect(0, 0);
            // Every earlier message of this connection has finished when this one runs.
            session_.event_status |= 1u;
            return std::nullopt;
        case ScpiOp::Rst:
            expect(0, 0);
            reset_card();
            return std::nullopt;
        case ScpiOp::Sre:
            if (query) return std::to_string(session_.service_enable);
            expect(1, 1);
            // Bit 6 cannot be enabled and is dropped: 255 is stored as 191.
            session_.service_enable = static_cast<std::uint8_t>(integer(0, 0, 255, 0) & ~0x40);
            return std::nullopt;
        case ScpiOp::Stb:
            return std::to_string(status_byte());
        case ScpiOp::Tst:
            return self_test();
        case ScpiOp::Wai:
            expect(0, 0);
            return std::nullopt;
        case ScpiOp::Trg:
        case ScpiOp::TrigImmediate: {
            expect(0, 0);
            const std::int32_t card = card_to_change();
            require_status("Quorvex_SoftTrigger", Quorvex_SoftTrigger(card));
            return std::nullopt;
        }
        case ScpiOp::InstSelect:
            if (query) return std::to_string(session_.card);
            expect(1, 1);
            // Only the number is stored. Whether the card is there and open is tested by the
            // commands that use it.
            session_.card = static_cast<std::int32_t>(integer(0, 1, QVX_MAX_CARDS, 1));
            return std::nullopt;
        case ScpiOp::InstCatalog:
            return catalog();
        case ScpiOp::InstCount:
        case ScpiOp::CardCount:
            return std::to_string(x_.locks_.catalog().count());
        case ScpiOp::Frequency: {
            // The rate is asked from the driver, while the reference and trigger queries answer
            // from the record in CardLocks.
            if (query) return rate_text(Sample_Clock_Rate(card_to_read()));
            expect(1, 1);
            const std::int32_t card = card_to_change();
            const bool thrx = Is_Thrx_Card(card);
            const double rate =
                number(0, "HZ", kLowestClock, highest_clock(thrx), cards::start_clock_rate(thrx));
            // This call returns a number in which 0.0 means failure, not a status, so
            // require_status cannot be used.
            if (Quorvex_SetClkRate(card, rate) == 0.0)
                fail(ErrorCode::Hardware, "Quorvex_SetClkRate did not set the clock");
            return std::nullopt;
        }
        case ScpiOp::RefSource: {
            if (query) return x_.locks_.settings(card_to_read()).external_reference ? "EXT" : "INT";
            expect(1, 1);
            const std::int32_t card = card_to_change();
            const bool external = choice(0, {"INTernal", "EXTernal"}) == 1;
            require_status("Quorvex_Ext10MHz", Quorvex_Ext10MHz(card, external ? 1 : 0));
            x_.locks_.change(card,
                             [&](CardLocks::CardSettings& s) { s.external_reference = external; });
            return std::nullopt;
        }
        case ScpiOp::TraceData: {
            if (query) {
                card_to_read();
                // On a one-channel card the suffix is not looked at and channel 1 is read, which
                // is where download_single files the samples for such a card.
                return samples_block(Is_Thrx_Card(session_.card) ? 1 : channel());
            }
            expect(1, 1);
            const std::int32_t card = card_to_change();
            const std::size_t ch = channel();
            // Loops, pads and the trigger flag come from the channel's settings, so they have to
            // be sent before the data. Changing them afterwards affects the next download only.
            const ChannelSettings& s = settings();
            download_single(card, ch, std::move(block(0)), s.loops, s.start_pad, s.end_pad,
                            s.triggered);
            return std::nullopt;
        }
        case ScpiOp::TracePoints: {
            card_to_read();
            // A channel without a recorded download answers 0 points, whereas the data query
            // throws for it.
            const auto kept = x_.locks_.settings(session_.card).samples[channel() - 1];
            std::size_t bytes = 0;
            for (const auto& b : kept) bytes += b->bytes;
            return std::to_string(bytes / 2);
        }
        case ScpiOp::TraceLoops:
            if (query) return std::to_string(settings().loops);
            expect(1, 1);
            // Stored in the session for the next data download; nothing is sent to the card here.
            // The pads and the trigger flag below work the same way.
            settings().loops = static_cast<std::int32_t>(integer(0, 0, QVX_MAX_LOOPS, 0));
            return std::nullopt;
        case ScpiOp::TracePadStart:
            if (query) return std::to_string(settings().start_pad);
            expect(1, 1);
            settings().start_pad = static_cast<std::int32_t>(integer(0, 0, kLargestCode, 2047));
            return std::nullopt;
        case ScpiOp::TracePadEnd:
            if (query) return std::to_string(settings().end_pad);
            expect(1, 1);
            settings().end_pad = static_cast<std::int32_t>(integer(0, 0, kLargestCode, 2047));
            return std::nullopt;
        case ScpiOp::TraceTriggered:
            if (query) return settings().triggered ? "1" : "0";
            expect(1, 1);
            settings().triggered = boolean(0);
            return std::nullopt;
        case ScpiOp::SeqClear:
            expect(0, 0);
            // The list and its total must be cleared together, or the next append would be judged
            // by samples that are gone.
            settings().sequence.clear();
            settings().sequence_samples = 0;
            return std::nullopt;
        case ScpiOp::SeqAppend:
            sequence_append();
            return std::nullopt;
        case ScpiOp::SeqLoop:
            if (query) return settings().sequence_loop ? "1" : "0";
            expect(1, 1);
            settings().sequence_loop = boolean(0);
            return std::nullopt;
        case ScpiOp::SeqDownload:
            sequence_download();
            return std::nullopt;
        case ScpiOp::SeqCount:
            return std::to_string(settings().sequence.size());
        case ScpiOp::Initiate: {
            expect(0, 0);
            const std::int32_t card = card_to_change();
            // Only the immediate source passes 1 to Quorvex_Run. The external, bus and timer
            // sources pass 0.
            const bool at_once = x_.locks_.settings(card).trigger == CardLocks::Trigger::Immediate;
            require_status("Quorvex_Run", Quorvex_Run(card, at_once ? 1 : 0));
            return std::nullopt;
        }
        case ScpiOp::Abort:
            expect(0, 0);
            require_status("Quorvex_Stop", Quorvex_Stop(card_to_change()));
            return std::nullopt;
        case ScpiOp::TrigSource: {
            if (query) {
                static constexpr std::string_view kNames[] = {"IMM", "EXT", "BUS", "TIM"};
                return std::string(
                    kNames[static_cast<int>(x_.locks_.settings(card_to_read()).trigger)]);
            }
            expect(1, 1);
            trigger_source(choice(0, {"IMMediate", "EXTernal", "BUS", "TIMer"}));
            return std::nullopt;
        }
        case ScpiOp::TrigTimer: {
            if (query) {
                const double period = x_.locks_.settings(card_to_read()).timer_period;
                // 0 marks a period that was never set. It cannot be a recorded one, since that is
                // 1 divided by a positive rate.
                if (period == 0)
                    fail(ErrorCode::SettingsConflict, "the repetition period was never set");
                return number_text(period);
            }
            expect(1, 1);
            const std::int32_t card = card_to_change();
            // The command takes a period and the driver a rate, so 5e-05 s is passed on as 20000.
            // DEF gives the longest period.
            const double period = number(0, "S", kShortestPeriod, kLongestPeriod, kLongestPeriod);
            const std::int32_t achieved =
                Qvx_Set_TRIG_REP_RATE(card, static_cast<float>(1.0 / period));
            if (achieved <= 0)
                fail(ErrorCode::Hardware, "Qvx_Set_TRIG_REP_RATE did not set the rate");
            // Records the period of the rate that was reached, not the one asked for. If 3e-05 s
            // asks for 33333.3 and the driver answers 33333, the query returns about 3.00003e-05.
            x_.locks_.change(card,
                             [&](CardLocks::CardSettings& s) { s.timer_period = 1.0 / achieved; });
            return std::nullopt;
        }
        case ScpiOp::MarkerPosition: {
            // A header without a suffix means marker 1, which is refused, so the 2 has to be
            // written out.
            const std::int64_t marker = match_.suffixes.empty() ? 1 : match_.suffixes[0];
            if (marker != 2)
                fail(ErrorCode::SuffixOutOfRange,
                     "marker " + std::to_string(marker) + ", only marker 2 has a position");
            if (query) return std::to_string(x_.locks_.settings(card_to_read()).marker_position);
            expect(1, 1);
            const std::int32_t card = card_to_change();
            const auto position = static_cast<std::int32_t>(integer(0, 0, INT32_MAX, 0));
            require_status("Quorvex_Place_MRK2", Quorvex_Place_MRK2(card, position));
            x_.locks_.change(card,
                             [&](CardLocks::CardSettings& s) { s.marker_position = position; });
            return std::nullopt;
        }
        case ScpiOp::MarkerDebug: {
            if (query) return x_.locks_.settings(card_to_read()).marker_debug ? "1" : "0";
            expect(1, 1);
            const std::int32_t card = card_to_change();
            const bool on = boolean(0);
            require_status("Quorvex_Debug", Quorvex_Debug(card, on ? 1 : 0));
            x_.locks_.change(card, [&](CardLocks::CardSettings& s) { s.marker_debug = on; });
            return std::nullopt;
        }
        case ScpiOp::PowerDown:
            expect(0, 0);
            x_.locks_.catalog().changed();
            require_status("Quorvex_PWR_DWN", Quorvex_PWR_DWN(card_to_change()));
            return std::nullopt;
        case ScpiOp::ErrorNext:
            return error_reply(session_.errors.pop());
        case ScpiOp::ErrorCount:
            return std::to_string(session_.errors.size());
        case ScpiOp::ErrorAll: {
            std::string all;
            // The body runs at least once, so an empty queue still answers with its "No error"
            // entry.
            do {
                if (!all.empty()) all.push_back(',');
                all += error_reply(session_.errors.pop());
            } while (session_.errors.size() > 0);
            return all;
        }
        case ScpiOp::Version:
            return "1999.0";
        case ScpiOp::HelpHeaders: {
            // A header is listed once for each form it has, the query with a question mark. The
            // text goes out as a definite-length block because it holds line feeds, which would
            // end an ordinary reply.
            std::string lines;
            for (const ScpiCommand& c : scpi_command_table()) {
                if (c.sets) lines += std::string(c.header) + "\n";
                if (c.asks) lines += std::string(c.header) + "?\n";
            }
            const std::string length = std::to_string(lines.size());
            return "#" + std::to_string(length.size()) + length + lines;
        }
        case ScpiOp::LockRequest:
            // The card need not be open to be locked, and a refusal is the answer 0, not an error.
            return x_.locks_.request(session_, session_.card) ? "1" : "0";
        case ScpiOp::LockRelease:
            expect(0, 0);
            x_.locks_.release_all(session_.id);
            return std::nullopt;
        case ScpiOp::LockOwner: {
            const std::string owner = x_.locks_.owner(session_.card);
            return quoted(owner.empty() ? "NONE" : owner);
        }
        case ScpiOp::CardReset: {
            expect(0, 0);
            // The start below covers the cards as a group, so a lock held by another session on
            // one of them refuses the command. This is tested before the driver is called, and the
            // caller's own locks pass.
            for (std::int32_t card = 1; card <= QVX_MAX_CARDS; ++card)
                x_.locks_.check(session_, card);
            const std::int32_t count = Quorvex_GetNumCards();
            if (count < 1) fail(ErrorCode::HardwareMissing, "no card found");
            const auto started = cards::start_cards(count, 0);
            x_.locks_.catalog().changed();
            // Entry i belongs to card i + 1. The record is reset even for a card that failed to
            // start, since its earlier settings can no longer be relied on. A failure is added to
            // the result and the loop goes on to the next card.
            for (std::size_t i = 0; i < started.size(); ++i) {
                x_.locks_.change(static_cast<std::int32_t>(i + 1),
                                 [](CardLocks::CardSettings& s) { s = CardLocks::CardSettings{}; });
                if (started[i].status != 0)
                    result_.errors.push_back(
                        {ErrorCode::Hardware,
                         cards::init_failed_line(static_cast<std::int32_t>(i + 1),
                                                 started[i].status)});
            }
            return std::nullopt;
        }
        case ScpiOp::DiagRegister: {
            expect(2, 2);
            const std::int32_t card = card_to_change();
            const auto reg = static_cast<std::uint8_t>(integer(0, 0, 9, 0));
            // The value may use all 32 bits: 0xFFFFFFFF passes through the double in number
            // without loss.
            const auto value = static_cast<std::uint32_t>(integer(1, 0, 0xFFFF'FFFFLL, 0));
            require_status("Quorvex_Write_Reg", Quorvex_Write_Reg(card, reg, value));
            return std::nullopt;
        }
        case ScpiOp::DiagByte: {
            std::uint32_t value = 0;
            require_status("Quorvex_Read_Reg", Quorvex_Read_Reg(card_to_read(), &value));
            return std::to_string(value);
        }
        case ScpiOp::DiagUsb: {
            std::uint32_t rx = 0, tx = 0, events = 0;
            require_status("Quorvex_GetStatus",
                           Quorvex_GetStatus(card_to_read(), &rx, &tx, &events));
            return std::to_string(rx) + "," + std::to_string(tx) + "," + std::to_string(events);
        }
        case ScpiOp::CardDetails: {
            FT_Device_Info_Node details{};
            require_status("Quorvex_GetCardDetails",
                           Quorvex_GetCardDetails(session_.card, &details));
            // Both texts are read up to a zero byte when they are quoted, so the last byte is set
            // to zero in case the driver filled the whole array.
            details.Description[sizeof details.Description - 1] = '\0';
            details.SerialNumber[sizeof details.SerialNumber - 1] = '\0';
            return quoted(details.Description) + "," + quoted(details.SerialNumber) + "," +
                   std::to_string(Qvx_SerNum(session_.card)) + "," + std::to_string(details.Flags) +
                   "," + std::to_string(details.DeviceType) + "," + std::to_string(details.ID) +
                   "," + std::to_string(details.LocID);
        }
        case ScpiOp::DiagInitialize:
            expect(0, 0);
            require_status("Quorvex_Initialize", Quorvex_Initialize(card_to_change()));
            return std::nullopt;
        case ScpiOp::DiagClock: {
            expect(1, 1);
            const std::int32_t card = card_to_change();
            // The driver is the judge of the rate: it refuses what its synthesiser cannot make.
            const double rate = number(0, "HZ", -kAnyNumber, kAnyNumber, 0);
            if (Quorvex_SetClkRate(card, rate) == 0.0)
                fail(ErrorCode::Hardware,
                     "Quorvex_SetClkRate refused the rate " + number_text(rate) + " Hz");
            return std::nullopt;
        }
        case ScpiOp::DiagRun: {
            expect(1, 1);
            const std::int32_t card = card_to_change();
            // The flag is taken straight from the parameter; the recorded trigger source is not
            // consulted as it is in Initiate.
            require_status("Quorvex_Run", Quorvex_Run(card, boolean(0) ? 1 : 0));
            return std::nullopt;
        }
        case ScpiOp::DiagExtTrigger: {
            expect(1, 1);
            const std::int32_t card = card_to_change();
            require_status("Quorvex_SelExtTrig", Quorvex_SelExtTrig(card, boolean(0) ? 1 : 0));
            return std::nullopt;
        }
        case ScpiOp::DiagRepRate: {
            if (query) {
                const std::int32_t rate = x_.locks_.settings(card_to_read()).repetition_rate;
                // 0 marks a rate that was never set. Only a rate above 0 is recorded, so the two
                // cannot be confused.
                if (rate == 0) fail(ErrorCode::SettingsConflict, "the rate was never set");
                return std::to_string(rate);
            }
            expect(1, 1);
            const std::int32_t card = card_to_change();
            const double rate = number(0, "", -kAnyNumber, kAnyNumber, 0);
            const std::int32_t reached = Qvx_Set_TRIG_REP_RATE(card, static_cast<float>(rate));
            if (reached <= 0)
                fail(ErrorCode::Hardware,
                     "Qvx_Set_TRIG_REP_RATE refused the rate " + number_text(rate) + "/s");
            x_.locks_.change(card,
                             [&](CardLocks::CardSettings& s) { s.repetition_rate = reached; });
            return std::nullopt;
        }
        case ScpiOp::DiagRepEnable: {
            expect(1, 1);
            const std::int32_t card = card_to_change();
            require_status("Qvx_EN_TRIG_REP", Qvx_EN_TRIG_REP(card, boolean(0) ? 1 : 0));
            return std::nullopt;
        }
        case ScpiOp::DiagFpgaReset:
            expect(0, 0);
            require_status("Quorvex_Reset_FPGA", Quorvex_Reset_FPGA(card_to_change()));
            return std::nullopt;
        case ScpiOp::DiagCodes: {
            expect(1, 1);
            const std::int32_t card = card_to_change();
            const Block& codes_block = block(0);
            // Zero bytes need their own test, because 0 % 8 passes the other one and codes.size()
            // - 1 below would wrap around for an empty list.
            if (codes_block.bytes == 0 || codes_block.bytes % 8 != 0)
                fail(ErrorCode::Range, std::to_string(codes_block.bytes) +
                                           " bytes, a non-zero number of 64-bit codes needed");
            std::vector<std::uint64_t> codes(codes_block.bytes / 8);
            for (std::size_t i = 0; i < codes.size(); ++i) {
                std::uint64_t code = 0;
                // Four 16-bit words make one code, the lowest first: 1, 2, 3, 4 give
                // 0x0004000300020001. Each word is widened to 64 bits before the shift, which goes
                // up to 48.
                for (std::size_t w = 0; w < 4; ++w)
                    code |= std::uint64_t{codes_block.words[i * 4 + w]} << (16 * w);
                codes[i] = code;
            }
            require_status("Quorvex_WriteSegCode",
                           Quorvex_WriteSegCode(card, codes.data(),
                                                static_cast<std::uint32_t>(codes.size() - 1)));
            return std::nullopt;
        }
        case ScpiOp::DiagLane: {
            expect(3, 3);
            const std::int32_t card = card_to_change();
            const auto bank = static_cast<std::int32_t>(integer(0, 0, 1, 0));
            const auto lane = static_cast<std::int32_t>(integer(1, 0, 2, 0));
            const auto words = block_samples(block(2));
            // An empty block passes block_samples, so it has to be refused here.
            if (words.empty()) fail(ErrorCode::Range, "0 words, at least one needed");
            require_status("Quorvex_Write_QDR",
                           Quorvex_Write_QDR(card, words.data(),
                                             static_cast<std::uint32_t>(words.size()), bank, lane));
            return std::nullopt;
        }
        case ScpiOp::TraceDownload: {
            expect(5, 5);
            const std::int32_t card = card_to_change();
            const std::size_t ch = channel();
            const auto loops = static_cast<std::int32_t>(integer(0, 0, QVX_MAX_LOOPS, 0));
            const auto start_pad = static_cast<std::int32_t>(integer(1, 0, kLargestCode, 2047));
            const auto end_pad = static_cast<std::int32_t>(integer(2, 0, kLargestCode, 2047));
            const bool triggered = boolean(3);
            // Loops, pads and the trigger flag come with the command. The channel's own settings
            // are left as they are, and a later plain data download still uses those.
            download_single(card, ch, std::move(block(4)), loops, start_pad, end_pad, triggered);
            return std::nullopt;
        }
        case ScpiOp::OperCondition: {
            // This query needs an open card, while the event query below also answers without one.
            card_to_read();
            const std::uint16_t condition = operation_condition();
            // Only a change from 0 to 1 is an event. With 0 before and 256 now the event bit is
            // set; with 256 both times nothing is added. The new condition has to be stored after
            // this comparison, or no change would ever show.
            session_.operation_event |= condition & ~session_.operation_condition;
            session_.operation_condition = condition;
            return std::to_string(condition);
        }
        case ScpiOp::OperEvent: {
            // The condition is sampled first, so a run that has begun since the last look is
            // counted before the events are read and cleared.
            const std::uint16_t condition = operation_condition();
            session_.operation_event |= condition & ~session_.operation_condition;
            session_.operation_condition = condition;
            const std::uint16_t value = session_.operation_event;
            session_.operation_event = 0;
            return std::to_string(value);
        }
        case ScpiOp::OperEnable:
            if (query) return std::to_string(session_.operation_enable);
            expect(1, 1);
            session_.operation_enable = static_cast<std::uint16_t>(integer(0, 0, 65535, 0));
            return std::nullopt;
        case ScpiOp::StatusPreset:
            expect(0, 0);
            // Clears the mask only; events already recorded stay until they are read or cleared.
            session_.operation_enable = 0;
            return std::nullopt;
        case ScpiOp::CardList:
            return card_list();
        case ScpiOp::Clock: {
            expect(0, 1);
            // The older form may name a card. Without one the selected card is used, and the
            // selection does not change either way.
            const std::int32_t card = unit_.data.empty() ? session_.card : card_argument(0);
            require_open(card);
            return rate_text(Sample_Clock_Rate(card));
        }
        case ScpiOp::RunStatus: {
            expect(0, 1);
            const std::int32_t card = unit_.data.empty() ? session_.card : card_argument(0);
            require_open(card);
            return std::to_string(Qvx_RUN_STATUS(card));
        }
        case ScpiOp::Wave: {
            expect(7, 7);
            const std::int32_t card = card_argument(0);
            x_.locks_.check(session_, card);
            const auto ch = static_cast<std::int32_t>(integer(1, 0, INT32_MAX, 1));
            const auto loops = static_cast<std::int32_t>(integer(2, 0, QVX_MAX_LOOPS, 0));
            const auto start_pad = static_cast<std::int32_t>(integer(3, 0, kLargestCode, 2047));
            const auto end_pad = static_cast<std::int32_t>(integer(4, 0, kLargestCode, 2047));
            const bool triggered = boolean(5);
            // The clamp keeps ch - 1 a valid index into the recorded samples: 0 becomes channel 1
            // and 7 becomes channel 2.
            download_single(card, static_cast<std::size_t>(std::clamp(ch, 1, 2)),
                            std::move(block(6)), loops, start_pad, end_pad, triggered);
            return std::nullopt;
        }
        case ScpiOp::SegAdd:
            segment_add();
            return std::nullopt;
        case ScpiOp::SegClear:
            expect(0, 0);
            session_.segments.clear();
            session_.segment_samples = 0;
            return std::nullopt;
        case ScpiOp::SegDownload:
            segment_download();
            return std::nullopt;
    }
    return std::nullopt;
}

MessageExecutor::MessageExecutor(Interpreter& interpreter, MessageRules rules, CardLocks& locks)
    : interpreter_(interpreter), message_rules_(std::move(rules)), locks_(locks) {
    line_rules_.unknown_keyword_is_error = true;
    // The parameter rules has been moved from in the initialiser list, so resolve is copied from
    // the member. Both ways of running a message thus use the same resolve.
    line_rules_.resolve = message_rules_.resolve;
}

std::optional<std::string> MessageExecutor::command_line(Session& session, ReadEvent& event,
                                                         MessageResult& result) {
    // tokens_ is a member that the next line overwrites, so keyword, a reference into it, is valid
    // for this call only. A line without tokens does nothing.
    tokens_.split(event.text);
    if (tokens_.empty()) return std::nullopt;
    const std::string& keyword = tokens_[0];
    if (event.block_count() > 0)
        fail(ErrorCode::BlockNotAllowed, keyword.substr(0, 40) + " takes no block");
    for (const CommandShape& shape : kShapes) {
        if (same_word(keyword, shape.word) && tokens_.size() > shape.most)
            fail(ErrorCode::ParameterNotAllowed,
                 std::to_string(tokens_.size() - 1) + " parameters, " + std::string(shape.word) +
                     " takes at most " + std::to_string(shape.most - 1));
    }
    if (same_word(event.text, "unload_api") || same_word(first_word(event.text), "unload_api")) {
        if (!message_rules_.allow_remote_unload)
            fail(ErrorCode::SettingsConflict, "remote unload not allowed");
        // The unload is only requested here. Acting on it is left to the caller, and the line does
        // not reach the interpreter.
        result.unload = true;
        return std::nullopt;
    }
    // The card the line addresses must not be held by another connection.
    const bool default_card_one = same_word(keyword, "Run") || same_word(keyword, "Stop") ||
                                  same_word(keyword, "Load") || same_word(keyword, "PWR_DWN");
    // The card to test against the locks: Run alone means card 1, Run 3 means card 3.
    std::int32_t card = 1;
    if (!(default_card_one && tokens_.size() < 2) && !same_word(keyword, "Load") &&
        !same_word(keyword, "PWR_DWN") && !same_word(keyword, "dummy")) {
        card = int_argument(tokens_, 1);
    }
    // Has to come before run_line, which acts on the card; a refusal after that would be too late.
    if (!same_word(keyword, "dummy")) locks_.check(session, card);
    const LineOutcome outcome = interpreter_.run_line(event.text, line_rules_);
    // Driver failures come back as reports and not as exceptions. Each becomes one error, so a
    // single line can add several.
    for (const DriverReport& report : outcome.reports)
        result.errors.push_back(driver_error(report));
    // Keeps the record in step with the card, so the reference query also answers correctly after
    // a command-file line. If the driver reported a failure, the record stays as it was.
    if (same_word(keyword, "Ext10MHz") && outcome.reports.empty()) {
        const bool external = int_argument(tokens_, 2) != 0;
        locks_.change(card, [&](CardLocks::CardSettings& s) { s.external_reference = external; });
    } else if (same_word(keyword, "Load") || same_word(keyword, "CreateSingleSegment") ||
               same_word(keyword, "CreateSegments")) {
        // The samples of a file download are not kept: TRACe:DATA? answers nothing stale.
        locks_.change(card, [](CardLocks::CardSettings& s) {
            for (auto& samples : s.samples) samples.clear();
        });
    }
    // The paths of this function return no text: a command-file line is answered by its errors
    // alone.
    return std::nullopt;
}

// Runs the units in order and joins their answers with semicolons. Two try blocks decide how far
// an error reaches: one kept by the inner block costs just its unit, one that gets to the outer
// block ends the message. Answers gathered before that are still sent.
void MessageExecutor::program_message(Session& session, ReadEvent& event, MessageResult& result) {
    MessageParser parser(event.text, event.block_at);
    ProgramUnit unit;
    std::vector<HeaderNode> path;
    std::string replies;
    bool asked = false;
    bool answered = false;
    try {
        while (parser.next(unit)) {
            // Queues the errors of the units before this one; those of the last unit are left to
            // run.
            queue_errors(session, result);
            if (unit.query) asked = true;
            const auto match = match_command(unit, path);
            if (!match) {
                // An unknown header ends nothing but its unit: its data (blocks too) are dropped.
                result.errors.push_back(
                    {ErrorCode::UnknownKeyword,
                     scpi_error_text(ErrorCode::UnknownKeyword, printable(unit.header, 200))});
                continue;
            }
            // Done only after a match, so an unknown header leaves the path as the unit before it
            // set it.
            follow_header_path(path, unit, *match);
            for (const std::int64_t suffix : match->suffixes) {
                // Thrown outside the inner try, so a suffix below 1 ends the whole message. Upper
                // limits depend on the command and are tested when it runs.
                if (suffix < 1)
                    fail(ErrorCode::SuffixOutOfRange, "suffix in " + printable(unit.header, 60));
            }
            try {
                Unit runner(*this, session, event, unit, *match, result);
                if (auto answer = runner.run()) {
                    // answered is kept apart from replies.empty(), because an answer can be an
                    // empty text, as the card list is without cards, and still takes its place
                    // between the semicolons.
                    if (answered) replies.push_back(';');
                    replies += *answer;
                    answered = true;
                }
            } catch (const CommandError& error) {
                // A unit that failed to run: the next one runs.
                if (static_cast<int>(error.code()) <= -100 && static_cast<int>(error.code()) > -200)
                    throw;
                // Codes from -100 to -199 have been rethrown above, so a missing parameter (-109)
                // ends the message. An error that gets here is noted and the loop goes on.
                result.errors.push_back({error.code(), error.what()});
            }
        }
    } catch (const CommandError& error) {
        result.errors.push_back({error.code(), error.what()});
        // The error may have cut off queries further on in the message. They count as asked, so
        // the sender gets a reply to read.
        if (unit.query || parser.rest_asks()) asked = true;
    }
    // A query that failed gives an empty reply instead of none, so a client waiting for an answer
    // is not left waiting. A message of settings alone gives no reply.
    if (asked || answered) result.reply = std::move(replies);
}

MessageResult MessageExecutor::run(Session& session, ReadEvent&& event) {
    MessageResult result;
    // A command line may open, close or reset a card: the list of cards may change.
    bool cards_changed = false;
    // An event that arrived with an error is not run at all; that error is what gets reported.
    if (event.error != ErrorCode::None) {
        result.errors.push_back({event.error, std::move(event.error_text)});
    } else if (is_command_line(event.text)) {
        cards_changed = true;
        try {
            // The result is filled by reference, so errors added before an exception are kept and
            // the exception's own error follows them.
            result.reply = command_line(session, event, result);
        } catch (const CommandError& error) {
            result.errors.push_back({error.code(), error.what()});
        } catch (const std::exception& error) {
            result.errors.push_back({ErrorCode::Syntax, error.what()});
        }
    } else {
        try {
            program_message(session, event, result);
        } catch (const CommandError& error) {
            result.errors.push_back({error.code(), error.what()});
        } catch (const std::exception& error) {
            // An exception of another kind ends the message as a Driver error here, while for a
            // command line it counts as a Syntax error.
            result.errors.push_back({ErrorCode::Driver, error.what()});
        }
    }
    for (const ErrorEntry& entry : result.errors) {
        // A driver call that failed: a card unplugged fails its next call.
        if (entry.code == ErrorCode::Driver || entry.code == ErrorCode::SettingsConflict ||
            entry.code == ErrorCode::Hardware || entry.code == ErrorCode::HardwareMissing)
            cards_changed = true;
    }
    // Queues what has been added since the last unit began. For a command line or an event that
    // arrived with an error, this is the only call.
    queue_errors(session, result);
    // The catalog is told once at the end, however many errors point to a change.
    if (cards_changed) locks_.catalog().changed();
    return result;
}

}  // namespace qvx::cmd
