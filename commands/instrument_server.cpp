#include "commands/instrument_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <charconv>
#include <deque>
#include <future>
#include <map>
#include <new>
#include <optional>
#include <thread>

#include "commands/line_tokens.h"
#include "commands/message_route.h"
#include "commands/server_lanes.h"
#include "commands/server_log.h"

namespace qvx::cmd {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A client is not read further while this much of it waits to run.
constexpr std::size_t kQueuedMessages = 8;
constexpr std::size_t kQueuedBytes = std::size_t{64} << 20;
constexpr std::size_t kReadPiece = 65'536;
// A read into a block's own memory takes up to this much.
constexpr std::size_t kBlockPiece = std::size_t{1} << 20;
// Beyond the block memory bound, a connection that holds no part of a block reads this little: a
// query gets through, a block that starts in it takes no more.
constexpr std::size_t kSmallPiece = 4096;
// When the process has no descriptor left, accepting waits this long, then twice as long, up to
// the longest.
constexpr std::chrono::milliseconds kFirstBackOff{50};
constexpr std::chrono::milliseconds kLongestBackOff{1000};

std::string host_text(const asio::ip::address& address) {
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

std::string peer_text(const tcp::endpoint& peer) {
    return host_text(peer.address()) + ":" + std::to_string(peer.port());
}

bool is_loopback(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

// "*OPC?" alone in its message: it only answers "1" once everything before it has finished.
bool is_lone_opc(const ReadEvent& event) {
    if (event.error != ErrorCode::None || event.has_block || event.close) return false;
    std::string_view text = event.text;
    while (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
    constexpr std::string_view kOpc = "*OPC?";
    if (text.size() != kOpc.size()) return false;
    for (std::size_t i = 0; i < kOpc.size(); ++i) {
        const char c = text[i];
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != kOpc[i]) return false;
    }
    return true;
}

// The error limiter's count line.
std::string left_out_line(const std::string& peer, std::size_t count) {
    return "Errors from " + peer + ": " + std::to_string(count) + " more not logged";
}

}  // namespace

class Connection;

// Everything the connections of one server share; its network-side members belong to the network
// thread.
class ServerCore {
  public:
    ServerCore(ServerOptions options, InstrumentServer::LogSink log, std::function<void()> wake)
        : options_(std::move(options)),
          log_writer_(std::move(log)),
          wake_(std::move(wake)),
          lanes_(options_.run_on_caller ? ServerLanes::Mode::Caller : ServerLanes::Mode::Threads,
                 options_.rules, locks_, wake_),
          guard_(asio::make_work_guard(io_)),
          acceptor_(io_),
          back_off_timer_(io_) {
        locks_.catalog().set_age(options_.card_list_age);
        // The owner's thread (the window) opens and closes cards behind the server's back.
        locks_.catalog().keep(!options_.run_on_caller);
    }

    const ServerOptions& options() const { return options_; }
    void log(std::string line) { log_writer_.write(std::move(line)); }
    CardLocks& locks() { return locks_; }
    ServerLanes& lanes() { return lanes_; }

    void note_unload(const std::string& peer) {
        log("unload_api from " + peer);
        unload_.store(true);
        if (wake_) wake_();
    }
    bool unload_requested() const { return unload_.load(); }

    // Network thread: the executor of the messages it answers itself.
    MessageExecutor& quick_executor() {
        if (!quick_executor_) {
            quick_interpreter_ = std::make_unique<Interpreter>();
            quick_executor_ =
                std::make_unique<MessageExecutor>(*quick_interpreter_, options_.rules, locks_);
        }
        return *quick_executor_;
    }

    // Network thread: the block memory of all connections. How much a connection may read now
    // (0: it waits for memory).
    std::size_t read_allowance(Connection& connection, std::size_t wanted);
    // A read of up to `piece` bytes is under way / has ended.
    void reading(std::size_t piece);
    void read_done(std::size_t piece);
    void park(const std::shared_ptr<Connection>& connection);
    void held_changed(std::size_t before, std::size_t after);
    void block_finished(Connection& connection);
    void gone(Connection& connection);

    ServerCounts counts() const {
        ServerCounts counts;
        counts.block_bytes = held_count_.load();
        counts.most_block_bytes = most_held_.load();
        counts.waiting_for_memory = parked_count_.load();
        counts.connections = open_count_.load();
        return counts;
    }

  protected:
    void wake_parked();
    void accept();
    void admit(tcp::socket socket);

    ServerOptions options_;
    LogWriter log_writer_;
    std::function<void()> wake_;
    CardLocks locks_;
    ServerLanes lanes_;
    std::atomic<bool> unload_{false};
    std::unique_ptr<Interpreter> quick_interpreter_;
    std::unique_ptr<MessageExecutor> quick_executor_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    tcp::acceptor acceptor_;
    asio::steady_timer back_off_timer_;
    std::chrono::milliseconds back_off_{0};
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::string address_;
    bool loopback_only_ = true;
    // Network thread only.
    std::size_t open_ = 0;
    std::map<std::string, std::size_t> per_peer_;
    std::vector<std::weak_ptr<Connection>> connections_;
    std::uint64_t next_id_ = 1;
    std::size_t held_ = 0;
    std::size_t reading_ = 0;
    Connection* holder_ = nullptr;  // may finish its block beyond the memory bound
    std::deque<std::weak_ptr<Connection>> parked_;
    // For counts() from any thread.
    std::atomic<std::size_t> held_count_{0};
    std::atomic<std::size_t> most_held_{0};
    std::atomic<std::size_t> parked_count_{0};
    std::atomic<std::size_t> open_count_{0};
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, std::string peer, std::string host, std::uint64_t id,
               ServerCore& core)
        : socket_(std::move(socket)),
          peer_(std::move(peer)),
          host_(std::move(host)),
          core_(core),
          reader_(core.options().limits),
          idle_timer_(socket_.get_executor()) {
        session_.id = id;
        session_.peer = peer_;
    }

    const std::string& peer() const { return peer_; }
    const std::string& host() const { return host_; }
    bool closed() const { return closed_.load(); }
    // In the middle of a block: bytes of it held, more to come.
    bool mid_block() const { return reader_held_ > 0; }
    Session& session() { return session_; }  // the thread running its message, or the network's
    auto executor() { return socket_.get_executor(); }

    void start() {
        last_activity_ = Clock::now();
        arm_idle();
        read_if_allowed();
    }

    void close(std::string_view why) {
        if (closed_.load()) return;
        closed_.store(true);
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        idle_timer_.cancel();
        // Messages not started are dropped (device clear); a block half read goes with the reader.
        const std::size_t before = held();
        for (const ReadEvent& event : pending_) {
            const std::size_t block = event.block_bytes();
            queued_bytes_ -= event.text.size() + block;
            pending_held_ -= block;
        }
        pending_.clear();
        reader_ = MessageReader(core_.options().limits);
        reader_held_ = 0;
        core_.held_changed(before, held());
        if (const std::size_t count = error_limit_.left_out(); count > 0)
            core_.log(left_out_line(log_text(peer_), count));
        core_.log("Connection closed: " + log_text(peer_) +
                  (why.empty() ? "" : " (" + std::string(why) + ")"));
        core_.gone(*this);
        // The running message finishes first; its end releases the locks.
        if (!in_flight_) core_.locks().release_all(session_.id);
    }

    // Network thread: the message handed on has run (result empty: dropped unrun).
    void finished(std::optional<MessageResult> result, std::size_t text_bytes,
                  std::size_t block_bytes) {
        in_flight_ = false;
        last_activity_ = Clock::now();
        queued_bytes_ -= text_bytes + block_bytes;
        const std::size_t before = held();
        pending_held_ -= block_bytes;
        core_.held_changed(before, held());
        if (closed_.load()) {
            core_.locks().release_all(session_.id);
            return;
        }
        if (result) deliver(*result);
        dispatch();
        read_if_allowed();
    }

    // Network thread: reading may go on (memory was freed).
    void resume() {
        parked_ = false;
        read_if_allowed();
    }

  private:
    std::size_t held() const { return reader_held_ + pending_held_; }

    void read_if_allowed() {
        if (closed_.load() || reading_ || parked_) return;
        if (pending_.size() >= kQueuedMessages || queued_bytes_ >= kQueuedBytes) return;
        // The bytes of a block go from the socket straight into the block's memory, in larger
        // pieces.
        const std::span<char> space = reader_.block_space();
        const std::size_t piece =
            core_.read_allowance(*this, space.empty() ? kReadPiece : kBlockPiece);
        if (piece == 0) {
            parked_ = true;
            core_.park(shared_from_this());
            return;
        }
        reading_ = true;
        into_block_ = !space.empty();
        piece_ = std::min(piece, into_block_ ? space.size() : buffer_.size());
        core_.reading(piece_);
        socket_.async_read_some(asio::buffer(into_block_ ? space.data() : buffer_.data(), piece_),
                                [self = shared_from_this()](std::error_code error, std::size_t n) {
                                    self->reading_ = false;
                                    self->core_.read_done(self->piece_);
                                    self->on_read(error, n);
                                });
    }

    void on_read(std::error_code error, std::size_t n) {
        if (closed_.load()) return;
        if (error) {
            close(error == asio::error::eof ? "" : error.message());
            return;
        }
        last_activity_ = Clock::now();
        const std::uint64_t replies_before = replies_;
        bool lost = false;
        const std::size_t before = held();
        try {
            if (into_block_) {
                reader_.block_received(n);
                n = 0;
            }
            reader_.feed({buffer_.data(), n}, [&](ReadEvent&& event) {
                if (event.close) {
                    log_error({event.error, event.error_text});
                    lost = true;
                    return;
                }
                const std::size_t block = event.block_bytes();
                queued_bytes_ += event.text.size() + block;
                pending_held_ += block;
                pending_.push_back(std::move(event));
            });
            reader_held_ = reader_.block_bytes_held();
        } catch (const std::bad_alloc&) {
            // This connection's data did not fit: it goes, the others are served on.
            reader_held_ = 0;
            core_.held_changed(before, held());
            close("out of memory");
            return;
        }
        core_.held_changed(before, held());
        if (lost) {
            close("stream out of step");
            return;
        }
        if (!mid_block()) core_.block_finished(*this);
        dispatch();
        // Acknowledge at once unless a reply went out, which carries the acknowledgement: a
        // client that writes, then queries, must not wait for a delayed acknowledgement of its
        // first write.
        if (replies_ == replies_before) {
            const int one = 1;
            ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        read_if_allowed();
    }

    // Hands the next message on once the previous one has finished.
    void dispatch();

    void deliver(const MessageResult& result) {
        for (const ErrorEntry& entry : result.errors) log_error(entry);
        if (result.reply) queue_reply(*result.reply + "\n");
    }

    void log_error(const ErrorEntry& entry) {
        std::optional<std::size_t> count;
        const bool logged = error_limit_.take(Clock::now(), count);
        if (count) core_.log(left_out_line(log_text(peer_), *count));
        if (logged)
            core_.log("Error from " + log_text(peer_) + ": " + log_text(error_reply(entry)));
    }

    void queue_reply(std::string reply) {
        if (closed_.load()) return;
        outbox_bytes_ += reply.size();
        outbox_.push_back(std::move(reply));
        ++replies_;
        if (outbox_bytes_ > core_.options().reply_backlog) {
            close("more than " + std::to_string(core_.options().reply_backlog) +
                  " bytes of replies unread");
            return;
        }
        write();
    }

    void write() {
        if (writing_ || outbox_.empty() || closed_.load()) return;
        writing_ = true;
        asio::async_write(socket_, asio::buffer(outbox_.front()),
                          [self = shared_from_this()](std::error_code error, std::size_t) {
                              self->writing_ = false;
                              if (self->closed_.load()) return;
                              if (error) {
                                  self->close(error.message());
                                  return;
                              }
                              self->last_activity_ = Clock::now();
                              self->outbox_bytes_ -= self->outbox_.front().size();
                              self->outbox_.pop_front();
                              self->write();
                          });
    }

    void arm_idle() {
        const auto idle = core_.options().idle_timeout;
        if (idle.count() <= 0 || closed_.load()) return;
        idle_timer_.expires_at(last_activity_ + idle);
        idle_timer_.async_wait([self = shared_from_this()](std::error_code error) {
            if (!error) self->on_idle();
        });
    }

    void on_idle() {
        if (closed_.load()) return;
        const auto idle = core_.options().idle_timeout;
        const auto now = Clock::now();
        // Waiting for its messages, its replies or memory is not being idle.
        if (in_flight_ || !pending_.empty() || !outbox_.empty() || parked_) last_activity_ = now;
        if (now - last_activity_ < idle) {
            arm_idle();
            return;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(idle);
        std::string text = std::to_string(seconds.count());
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.') text.pop_back();
        close("idle for " + text + " s");
    }

    tcp::socket socket_;
    std::string peer_;
    std::string host_;
    ServerCore& core_;
    MessageReader reader_;
    asio::steady_timer idle_timer_;
    std::array<char, kReadPiece> buffer_{};
    std::atomic<bool> closed_{false};
    bool reading_ = false;
    std::size_t piece_ = 0;    // of the read under way
    bool into_block_ = false;  // the read under way goes into the reader's block
    bool writing_ = false;
    bool parked_ = false;
    bool in_flight_ = false;
    Clock::time_point last_activity_{};
    std::deque<ReadEvent> pending_;
    std::size_t queued_bytes_ = 0;  // text and blocks of the messages waiting or running
    std::size_t pending_held_ = 0;  // block bytes of the messages waiting or running
    std::size_t reader_held_ = 0;   // block bytes received of a block not yet complete
    std::deque<std::string> outbox_;
    std::size_t outbox_bytes_ = 0;
    std::uint64_t replies_ = 0;  // queued so far
    ErrorLogLimit error_limit_;
    Session session_;
};

namespace {

// One message of a connection on its way to a card's queue.
class MessageJob : public LaneJob {
  public:
    MessageJob(std::shared_ptr<Connection> connection, ReadEvent event, ServerCore& core)
        : connection_(std::move(connection)), event_(std::move(event)), core_(core) {
        text_bytes_ = event_.text.size();
        block_bytes_ = event_.has_block ? event_.block.bytes : 0;
    }

    void run(MessageExecutor& executor) override {
        std::optional<MessageResult> result;
        // A connection gone before its message started: dropped, not run.
        if (!connection_->closed()) {
            try {
                result = executor.run(connection_->session(), std::move(event_));
            } catch (const std::exception& error) {
                result = MessageResult{};
                result->errors.push_back({ErrorCode::Syntax, error.what()});
            }
            event_ = {};  // the block's memory goes before the network thread counts it free
            if (result->unload) core_.note_unload(connection_->peer());
        }
        asio::post(connection_->executor(), [connection = connection_, result = std::move(result),
                                             text = text_bytes_, block = block_bytes_]() mutable {
            connection->finished(std::move(result), text, block);
        });
    }

  private:
    std::shared_ptr<Connection> connection_;
    ReadEvent event_;
    ServerCore& core_;
    std::size_t text_bytes_ = 0;
    std::size_t block_bytes_ = 0;
};

}  // namespace

void Connection::dispatch() {
    while (!closed_.load() && !in_flight_ && !pending_.empty()) {
        ReadEvent event = std::move(pending_.front());
        pending_.pop_front();
        if (is_lone_opc(event)) {
            // Nothing of this connection waits or runs: everything before it has finished.
            queued_bytes_ -= event.text.size();
            queue_reply("1\n");
            continue;
        }
        session_.message_available = !outbox_.empty();
        const MessageRoute route = route_of(session_, event, &core_.locks().catalog());
        if (route.at_once) {
            // It touches no card and nothing of this connection waits or runs: answered here.
            queued_bytes_ -= event.text.size();
            MessageResult result;
            try {
                result = core_.quick_executor().run(session_, std::move(event));
            } catch (const std::exception& error) {
                result.errors.push_back({ErrorCode::Syntax, error.what()});
            }
            deliver(result);
            continue;
        }
        in_flight_ = true;
        auto job = std::make_unique<MessageJob>(shared_from_this(), std::move(event), core_);
        switch (route.kind) {
            case MessageRoute::Kind::Every:
                core_.lanes().post_every(std::move(job));
                break;
            case MessageRoute::Kind::Card:
                core_.lanes().post(static_cast<std::size_t>(route.card), std::move(job));
                break;
            case MessageRoute::Kind::None:
                core_.lanes().post(0, std::move(job));
                break;
        }
    }
}

std::size_t ServerCore::read_allowance(Connection& connection, std::size_t wanted) {
    // The reads under way count as held: each may bring a whole piece of block.
    const std::size_t used = held_ + reading_;
    if (used + wanted <= options_.block_memory) return wanted;
    if (used + kReadPiece <= options_.block_memory) return kReadPiece;
    // Beyond the bound one connection at a time may finish the block it is in.
    if (connection.mid_block()) {
        if (holder_ == nullptr) holder_ = &connection;
        const bool turn =
            holder_ == &connection && used < options_.block_memory + options_.limits.block_bytes;
        return turn ? kReadPiece : 0;
    }
    return kSmallPiece;
}

void ServerCore::reading(std::size_t piece) {
    reading_ += piece;
}

void ServerCore::read_done(std::size_t piece) {
    reading_ -= piece;
    if (!parked_.empty()) wake_parked();
}

void ServerCore::park(const std::shared_ptr<Connection>& connection) {
    parked_.push_back(connection);
    parked_count_.store(parked_.size());
}

void ServerCore::held_changed(std::size_t before, std::size_t after) {
    held_ = held_ - before + after;
    held_count_.store(held_);
    if (held_ > most_held_.load()) most_held_.store(held_);
    if (after < before) wake_parked();
}

void ServerCore::block_finished(Connection& connection) {
    if (holder_ != &connection) return;
    holder_ = nullptr;
    wake_parked();
}

void ServerCore::wake_parked() {
    // Each in its turn: the first one waiting may become the one that finishes its block.
    std::deque<std::weak_ptr<Connection>> waiting;
    waiting.swap(parked_);
    parked_count_.store(0);
    for (const auto& weak : waiting) {
        if (const auto connection = weak.lock()) connection->resume();
    }
}

void ServerCore::gone(Connection& connection) {
    --open_;
    open_count_.store(open_);
    if (const auto it = per_peer_.find(connection.host()); it != per_peer_.end()) {
        if (--it->second == 0) per_peer_.erase(it);
    }
    if (holder_ == &connection) {
        holder_ = nullptr;
        wake_parked();
    }
}

void ServerCore::accept() {
    acceptor_.async_accept([this](std::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (error) {
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                error == asio::error::no_memory ||
                error == std::error_code(ENFILE, std::system_category())) {
                // No descriptor left: the pending connection stays queued in the kernel; try
                // again later rather than at once and forever.
                back_off_ = back_off_.count() == 0 ? kFirstBackOff
                                                   : std::min(back_off_ * 2, kLongestBackOff);
                log("Cannot accept a connection (" + error.message() + "): trying again in " +
                    std::to_string(back_off_.count()) + " ms");
                back_off_timer_.expires_after(back_off_);
                back_off_timer_.async_wait([this](std::error_code waited) {
                    if (!waited) accept();
                });
                return;
            }
            accept();
            return;
        }
        back_off_ = std::chrono::milliseconds(0);
        admit(std::move(socket));
        accept();
    });
}

void ServerCore::admit(tcp::socket socket) {
    std::error_code error;
    const tcp::endpoint endpoint = socket.remote_endpoint(error);
    if (error) return;
    const std::string peer = peer_text(endpoint);
    const std::string host = endpoint.address().to_string();
    if (!peer_allowed(options_.allow, endpoint.address())) {
        log("Connection refused: " + peer + " is outside the allowed addresses");
        socket.close(error);
        return;
    }
    if (open_ >= options_.max_connections) {
        log("Connection refused: " + peer + ", " + std::to_string(options_.max_connections) +
            " connections open");
        socket.close(error);
        return;
    }
    if (per_peer_[host] >= options_.max_per_peer) {
        log("Connection refused: " + peer + ", " + std::to_string(options_.max_per_peer) +
            " connections open from " + host_text(endpoint.address()));
        socket.close(error);
        return;
    }
    socket.set_option(tcp::no_delay(true), error);
    ++open_;
    open_count_.store(open_);
    ++per_peer_[host];
    auto connection =
        std::make_shared<Connection>(std::move(socket), peer, host, next_id_++, *this);
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
    log("Connection opened: " + peer);
    connection->start();
}

class InstrumentServer::Impl : public ServerCore {
  public:
    using ServerCore::ServerCore;

    ~Impl() { stop(); }

    void start() {
        std::error_code error;
        asio::ip::address address = asio::ip::make_address(options_.host, error);
        tcp::endpoint endpoint;
        if (error) {
            tcp::resolver resolver(io_);
            const auto results = resolver.resolve(options_.host, std::to_string(options_.port));
            endpoint = *results.begin();
        } else {
            endpoint = tcp::endpoint(address, options_.port);
        }
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        const tcp::endpoint bound = acceptor_.local_endpoint();
        port_ = bound.port();
        address_ = peer_text(bound);
        loopback_only_ = is_loopback(bound.address());
        accept();
        thread_ = std::thread([this] { serve(); });
    }

    std::uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    bool loopback_only() const { return loopback_only_; }

    bool run_pending(MessageExecutor& executor, std::size_t most) {
        lanes_.run_pending(executor, most);
        return unload_requested();
    }

    void stop() {
        if (!thread_.joinable()) {
            lanes_.stop();
            return;
        }
        // The acceptor and every connection close at once, on the network thread.
        std::promise<void> closed;
        asio::post(io_, [this, &closed] {
            std::error_code ignored;
            acceptor_.close(ignored);
            back_off_timer_.cancel();
            for (const auto& weak : connections_) {
                if (const auto connection = weak.lock()) connection->close("server stopping");
            }
            connections_.clear();
            closed.set_value();
        });
        closed.get_future().wait();
        // Messages not started are dropped; the running ones finish.
        lanes_.stop();
        guard_.reset();
        io_.stop();
        thread_.join();
        log_writer_.flush();
    }

  private:
    void serve() {
        // A handler that throws ends no more than its own work.
        while (true) {
            try {
                io_.run();
                return;
            } catch (const std::exception& error) {
                log(std::string("Network thread: ") + log_text(error.what()));
            }
        }
    }
};

bool parse_listen(std::string_view text, std::string& host, std::uint16_t& port) {
    std::string_view port_text = text;
    std::string address = "127.0.0.1";
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view head = text.substr(0, colon);
        if (head.size() >= 2 && head.front() == '[' && head.back() == ']') {
            head = head.substr(1, head.size() - 2);
        } else if (head.find(':') != std::string_view::npos) {
            return false;  // an IPv6 address needs its brackets
        }
        if (head.empty()) return false;
        address = std::string(head);
        port_text = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto result =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (port_text.empty() || result.ec != std::errc{} ||
        result.ptr != port_text.data() + port_text.size() || value > 65535)
        return false;
    host = address;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    return !error && is_loopback(address);
}

InstrumentServer::InstrumentServer(ServerOptions options, LogSink log, std::function<void()> wake)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(log), std::move(wake))) {}

InstrumentServer::~InstrumentServer() {
    stop();
}

void InstrumentServer::start() {
    impl_->start();
}

std::uint16_t InstrumentServer::port() const {
    return impl_->port();
}

std::string InstrumentServer::address() const {
    return impl_->address();
}

bool InstrumentServer::loopback_only() const {
    return impl_->loopback_only();
}

CardLocks& InstrumentServer::card_locks() {
    return impl_->locks();
}

bool InstrumentServer::run_pending(MessageExecutor& executor, std::size_t most) {
    return impl_->run_pending(executor, most);
}

bool InstrumentServer::wait_pending(std::chrono::milliseconds most) {
    return impl_->lanes().wait_pending(most);
}

bool InstrumentServer::run_exclusive(const std::function<void()>& work,
                                     const std::function<bool()>& give_up) {
    // The work (the command file) may open, close or reset cards.
    const auto ran = impl_->lanes().run_exclusive(
        [&] {
            try {
                work();
            } catch (...) {
                impl_->locks().catalog().changed();
                throw;
            }
            impl_->locks().catalog().changed();
        },
        give_up);
    return ran;
}

bool InstrumentServer::unload_requested() const {
    return impl_->unload_requested();
}

ServerCounts InstrumentServer::counts() const {
    return impl_->counts();
}

void InstrumentServer::stop() {
    impl_->stop();
}

}  // namespace qvx::cmd
