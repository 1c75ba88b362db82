// The messages of the instrument server, run one at a time by the executor: every command of the
// command-file language, the queries and the waveform messages with binary blocks. Each client has
// a session (its error queue and its segment list) that only the executor touches.
//
// A query always gets exactly one reply line, an empty one when it failed (its error waits in the
// queue), so that a client reading the reply never waits for nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/interpreter.h"
#include "commands/message_reader.h"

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

struct Session {
    std::uint64_t id = 0;            // unique per connection
    std::string peer;                // the client's address, for texts that name it
    bool message_available = false;  // replies of this connection the client has not read yet
    ErrorQueue errors;
    std::vector<SegmentEntry> segments;
    std::uint64_t segment_samples = 0;
};

// What every connection of one server shares about the cards (thread-safe).
class CardLocks {
  public:
    // Gives up whatever the connection held.
    void release_all(std::uint64_t session_id);
};

struct MessageRules {
    bool allow_remote_unload = false;
    PathResolver resolve;  // empty: names as given
};

struct MessageResult {
    std::optional<std::string> reply;  // without the line end
    bool unload = false;
    std::vector<ErrorEntry> errors;  // what this message added to the queue
};

class MessageExecutor {
  public:
    // The interpreter's working storage serves the file commands of every client.
    MessageExecutor(Interpreter& interpreter, MessageRules rules, CardLocks& locks);

    // Runs one event of a client's reader: a message, or a reader error to queue.
    MessageResult run(Session& session, ReadEvent&& event);

  private:
    std::optional<std::string> message(Session& session, ReadEvent& event, MessageResult& result);
    std::string identity() const;
    std::string card_list() const;
    void wave(ReadEvent& event, MessageResult& result);
    void segment_add(Session& session, ReadEvent& event);
    void segment_download(Session& session, MessageResult& result);

    Interpreter& interpreter_;
    CardLocks& locks_;
    MessageRules message_rules_;
    Interpreter::Rules line_rules_;
    TokenList tokens_;
};

// The software version in *IDN?.
std::string_view software_version();

}  // namespace qvx::cmd
