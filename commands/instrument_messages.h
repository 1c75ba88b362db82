// The messages of the instrument server: program messages of SCPI commands and queries (the tree
// in commands/scpi_command_table.h, the IEEE 488.2 common commands and status model), and the
// lines of the command-file language. Each client has a session (its error queue, status
// registers, card selection and settings).
//
// A message that asks anything always gets exactly one reply line: the answers of its queries
// joined by ';', an empty line when they failed (the errors wait in the queue), so that a client
// reading the reply never waits for nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/card_catalog.h"
#include "commands/interpreter.h"
#include "commands/message_reader.h"
#include "driver/quorvex_api.h"

namespace qvx::cmd {

struct ErrorEntry {
    ErrorCode code = ErrorCode::None;
    std::string text;
};

// "<code>,"<text>"" with every '"' of the text doubled.
std::string error_reply(const ErrorEntry& entry);

// The errors of one client, oldest first. It holds 32; once full, the newest entry becomes
// -350 "Queue overflow" and further errors are lost.
class ErrorQueue {
  public:
    static constexpr std::size_t kCapacity = 32;
    void push(ErrorEntry entry);
    // The oldest entry, or 0 "No error".
    ErrorEntry pop();
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

  private:
    std::deque<ErrorEntry> entries_;
};

struct SegmentEntry {
    Block samples;
    std::int32_t loops = 0;
    std::int32_t trig_wait = 0;
};

struct SequenceEntry {
    std::shared_ptr<const Block> samples;
    std::int32_t loops = 0;
    bool trig_wait = false;
};

// The settings of the next download to one channel, and its segment sequence (per connection).
struct ChannelSettings {
    std::int32_t loops = 0;  // 0: endless
    std::int32_t start_pad = 2047;
    std::int32_t end_pad = 2047;
    bool triggered = false;
    std::vector<SequenceEntry> sequence;
    std::uint64_t sequence_samples = 0;
    bool sequence_loop = false;
};

inline constexpr std::size_t kChannels = 2;

// One client connection's state: its error queue, status registers, card selection and download
// settings. A session is used by one thread at a time.
struct Session {
    std::uint64_t id = 0;            // unique per connection
    std::string peer;                // for the texts that name a lock's owner
    bool message_available = false;  // replies of this connection not yet read (MAV)

    ErrorQueue errors;
    std::vector<SegmentEntry> segments;  // the older SEGment:ADD list
    std::uint64_t segment_samples = 0;

    std::int32_t card = 1;             // INSTrument:NSELect
    std::uint8_t event_status = 0x80;  // standard event status register: power on
    std::uint8_t event_enable = 0;
    std::uint8_t service_enable = 0;
    std::uint16_t operation_event = 0;
    std::uint16_t operation_enable = 0;
    std::uint16_t operation_condition = 0;  // as last read, for the event register's edges
    ChannelSettings channels[kChannels];
};

// What every connection shares about the cards (thread-safe): which connection holds each card,
// and the settings of each card the driver cannot be asked for (reference, trigger source,
// repetition period, marker, and the samples last downloaded to each channel).
class CardLocks {
  public:
    enum class Trigger { Immediate, External, Bus, Timer };
    struct CardSettings {
        bool external_reference = false;
        Trigger trigger = Trigger::Immediate;
        double timer_period = 0;           // 0: never set
        std::int32_t repetition_rate = 0;  // reached by DIAGnostic:TRIGger:RATE; 0: never set
        std::int32_t marker_position = 0;
        bool marker_debug = false;
        // The samples last downloaded to each channel through the server: one block for a
        // single-segment download, the segments of a sequence.
        std::vector<std::shared_ptr<const Block>> samples[kChannels];
    };

    // 1 when the session now holds the card, false when another one does.
    bool request(const Session& session, std::int32_t card);
    void release_all(std::uint64_t session_id);
    // "" when free, else the owner's peer.
    std::string owner(std::int32_t card) const;
    // Throws -221 "card N locked by <peer>" when another session holds the card.
    void check(const Session& session, std::int32_t card) const;

    CardSettings settings(std::int32_t card) const;
    // The cards found (kept between questions).
    CardCatalog& catalog() { return catalog_; }
    template <typename Change>
    void change(std::int32_t card, Change&& change) {
        std::scoped_lock lock(mutex_);
        if (card >= 1 && card <= QVX_MAX_CARDS) change(cards_[card - 1].settings);
    }

  private:
    struct Entry {
        std::uint64_t owner = 0;  // 0: free
        std::string peer;
        CardSettings settings;
    };
    mutable std::mutex mutex_;
    Entry cards_[QVX_MAX_CARDS];
    CardCatalog catalog_;
};

struct MessageRules {
    bool allow_remote_unload = false;
    PathResolver resolve;  // empty: names as given
};

struct MessageResult {
    std::optional<std::string> reply;  // without the line end
    bool unload = false;
    std::vector<ErrorEntry> errors;  // what this message added to the queue
    std::size_t queued = 0;          // how many of them are in the queue already
};

class MessageExecutor {
  public:
    // The interpreter's working storage serves the file commands of the messages this executor
    // runs. Executors on different threads each have an interpreter of their own; they share only
    // the locks.
    MessageExecutor(Interpreter& interpreter, MessageRules rules, CardLocks& locks);

    // Runs one event of a client's reader: a message, or a reader error to queue.
    MessageResult run(Session& session, ReadEvent&& event);

  private:
    class Unit;
    std::optional<std::string> command_line(Session& session, ReadEvent& event,
                                            MessageResult& result);
    void program_message(Session& session, ReadEvent& event, MessageResult& result);

    Interpreter& interpreter_;
    MessageRules message_rules_;
    Interpreter::Rules line_rules_;
    CardLocks& locks_;
    TokenList tokens_;
};

// True when the message is a line of the command-file language (its first word is one of its
// keywords), run as a command file runs it.
bool is_command_line(std::string_view text);

// The software version in *IDN?.
std::string_view software_version();

}  // namespace qvx::cmd
