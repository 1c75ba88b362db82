// The instrument server's network side: TCP clients on one port, each with a reader of its own;
// the messages of every client go in arrival order into one queue that the executor (the thread
// that calls run_pending, which also runs the command files) works through one at a time. The
// sockets are served by a thread of their own, so a long download for one client does not stop
// the others from being read (their messages wait in line).
//
// Limits: at most 32 connections (further ones are closed at once, with a log line); a client
// whose unread replies reach 1 MiB is disconnected; a client stops being read while 8 of its
// messages or 64 MiB of its data wait for the executor. Peers outside the allowed ranges are closed
// at once and logged. The log gets each connection's open and close, and each error, with the peer.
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
    std::size_t reply_backlog = std::size_t{1} << 20;
    MessageLimits limits;
};

// "PORT" or "HOST:PORT" ("[v6]:PORT" for an IPv6 address); false for anything else.
bool parse_listen(std::string_view text, std::string& host, std::uint16_t& port);

// True for an address that only this machine reaches.
bool is_loopback_host(const std::string& host);

class InstrumentServer {
  public:
    using LogSink = std::function<void(std::string_view line)>;
    // wake: called from the network thread when a message waits for the executor.
    InstrumentServer(ServerOptions options, LogSink log, std::function<void()> wake = {});
    ~InstrumentServer();
    InstrumentServer(const InstrumentServer&) = delete;
    InstrumentServer& operator=(const InstrumentServer&) = delete;

    // Binds and listens, then serves on the network thread; throws std::system_error on failure.
    void start();
    std::uint16_t port() const;

    // The executor's side: runs up to `most` waiting messages on the calling thread; returns true
    // when one of them asked the program to unload.
    bool run_pending(MessageExecutor& executor, std::size_t most);
    // Waits until a message waits or the time is over; true when one waits.
    bool wait_pending(std::chrono::milliseconds most);

    // Stops accepting, closes every connection and ends the network thread (messages still
    // waiting are dropped).
    void stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvx::cmd
