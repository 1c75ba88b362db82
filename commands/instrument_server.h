// The instrument server's network side: TCP clients on one port, each with a reader of its own,
// served by a thread of its own. Each message goes, once its connection's previous message has
// finished, to the queue of the card it touches (commands/server_lanes.h): a connection's messages
// run in its order and its replies come in that order, while the messages of different cards run
// side by side. A message with nothing of its connection waiting or running that touches no card
// ("*OPC?", "*ESR?", "*IDN?" while the card list is known: commands/message_route.h) is answered
// on the network thread at once. The bytes of a block are read into the block's own memory.
//
// Limits: at most 32 connections, 8 from one peer address (further ones are closed at once, with a
// log line); a connection that sends nothing and waits for nothing for the idle timeout (600 s) is
// closed; a client whose unread replies reach 1 MiB is disconnected; a client stops being read
// while 8 of its messages or 64 MiB of its data wait. Block data held by all connections together
// (received, waiting or running) stays within 256 MiB plus one full-size block: beyond the first,
// connections in the middle of a block are read no further, except one at a time, in turn, which
// may finish its block. Peers outside the allowed ranges are closed at once and logged.
//
// A connection that closes: its messages not yet started are dropped, the one running finishes,
// then its card locks are released. The log (written by a thread of its own) gets each
// connection's open and close and its errors, at most a few lines a second per connection (the
// rest counted), peers and texts cut to 200 printable characters.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/instrument_messages.h"
#include "commands/peer_filter.h"

namespace qvx::cmd {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port (port() tells which)
    std::vector<AddressRange> allow;
    std::size_t max_connections = 32;
    std::size_t max_per_peer = 8;
    std::chrono::milliseconds idle_timeout{600'000};  // 0: none
    std::size_t reply_backlog = std::size_t{1} << 20;
    std::size_t block_memory = std::size_t{256} << 20;  // beyond it, one block at a time
    MessageLimits limits;
    MessageRules rules;
    // How long the list of cards is kept at most when nothing says it changed.
    std::chrono::milliseconds card_list_age = CardCatalog::kDefaultAge;
    // Threads: the server's own threads run the messages. Caller: the owner's thread does, through
    // run_pending (the window's GUI thread).
    bool run_on_caller = false;
};

// "PORT" or "HOST:PORT" ("[v6]:PORT" for an IPv6 address); false for anything else.
bool parse_listen(std::string_view text, std::string& host, std::uint16_t& port);

// True for an address that only this machine reaches (an IPv4 one mapped into IPv6 included).
bool is_loopback_host(const std::string& host);

// What the server holds, for tests and benchmarks.
struct ServerCounts {
    std::size_t block_bytes = 0;       // block data held now
    std::size_t most_block_bytes = 0;  // the most held at once
    std::size_t waiting_for_memory = 0;
    std::size_t connections = 0;
};

class InstrumentServer {
  public:
    using LogSink = std::function<void(std::string_view line)>;
    // wake: called when a message waits for run_pending (options.run_on_caller).
    InstrumentServer(ServerOptions options, LogSink log, std::function<void()> wake = {});
    ~InstrumentServer();
    InstrumentServer(const InstrumentServer&) = delete;
    InstrumentServer& operator=(const InstrumentServer&) = delete;

    // Binds and listens, then serves on the network thread; throws std::system_error on failure.
    void start();
    std::uint16_t port() const;
    // The address bound, as "HOST:PORT" ("[v6]:PORT").
    std::string address() const;
    // True when the address bound reaches this machine only.
    bool loopback_only() const;

    // What the executors of this server share.
    CardLocks& card_locks();

    // options.run_on_caller: runs up to `most` waiting messages on the calling thread with
    // `executor` (made with card_locks()); true when one of them asked the program to unload.
    bool run_pending(MessageExecutor& executor, std::size_t most);
    // options.run_on_caller: waits until a message waits or the time is over; true when one waits.
    bool wait_pending(std::chrono::milliseconds most);

    // Runs `work` on the calling thread while no message runs (the command file); false, work not
    // run, when `give_up` said so while it waited.
    bool run_exclusive(const std::function<void()>& work, const std::function<bool()>& give_up);

    // A client asked the program to unload (and was allowed to).
    bool unload_requested() const;

    ServerCounts counts() const;

    // Stops accepting and closes every connection at once, drops the messages not started, lets
    // the running ones finish and ends the threads; the log lines written before are out.
    void stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvx::cmd
