#include "commands/instrument_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qvx::cmd {
namespace {

using asio::ip::tcp;

// A client is not read further while this much of it waits for the executor.
constexpr std::size_t kQueuedMessages = 8;
constexpr std::size_t kQueuedBytes = std::size_t{64} << 20;
constexpr std::size_t kReadPiece = 65'536;

std::string peer_text(const tcp::endpoint& peer) {
    const auto address = peer.address();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(peer.port());
}

}  // namespace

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
    return !error && address.is_loopback();
}

struct Job;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, std::string peer, InstrumentServer::LogSink& log,
               const ServerOptions& options, std::function<void(Job&&)> push,
               std::function<void()> gone)
        : socket_(std::move(socket)),
          peer_(std::move(peer)),
          log_(log),
          options_(options),
          reader_(options.limits),
          push_(std::move(push)),
          gone_(std::move(gone)) {
        static std::atomic<std::uint64_t> next_id{1};
        session_.id = next_id.fetch_add(1);
        session_.peer = peer_;
    }

    const std::string& peer() const { return peer_; }
    Session& session() { return session_; }  // the executor's alone

    void start() { read(); }

    // Any thread: queues a reply line for the client.
    void send(std::string reply) {
        asio::post(socket_.get_executor(),
                   [self = shared_from_this(), reply = std::move(reply)]() mutable {
                       self->queue_reply(std::move(reply));
                   });
    }

    // Any thread: a message of this client has been run.
    void message_done(std::size_t bytes) {
        queued_messages_.fetch_sub(1);
        queued_bytes_.fetch_sub(bytes);
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->resume(); });
    }

    void close(std::string_view why) {
        if (closed_) return;
        closed_ = true;
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        log_("Connection closed: " + peer_ + (why.empty() ? "" : " (" + std::string(why) + ")"));
        gone_();
    }

  private:
    void read() {
        if (closed_ || reading_) return;
        reading_ = true;
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](std::error_code error, std::size_t n) {
                                    self->reading_ = false;
                                    self->on_read(error, n);
                                });
    }

    void on_read(std::error_code error, std::size_t n) {
        if (closed_) return;
        if (error) {
            close(error == asio::error::eof ? "" : error.message());
            return;
        }
        // Acknowledge at once: a client that writes, then queries, must not wait for a delayed
        // acknowledgement of its first write.
        const int one = 1;
        ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        bool close_now = false;
        reader_.feed({buffer_.data(), n}, [&](ReadEvent&& event) {
            if (event.close) {
                log_("Error from " + peer_ + ": " + std::to_string(static_cast<int>(event.error)) +
                     ",\"" + event.error_text + "\"");
                close_now = true;
                return;
            }
            queue(std::move(event));
        });
        if (close_now) {
            close("stream out of step");
            return;
        }
        if (!too_much_queued()) read();
    }

    bool too_much_queued() const {
        return queued_messages_.load() >= kQueuedMessages || queued_bytes_.load() >= kQueuedBytes;
    }

    void queue(ReadEvent&& event);

    void resume() {
        if (!too_much_queued()) read();
    }

    void queue_reply(std::string reply) {
        if (closed_) return;
        outbox_bytes_ += reply.size();
        outbox_.push_back(std::move(reply));
        if (outbox_bytes_ > options_.reply_backlog) {
            close("more than " + std::to_string(options_.reply_backlog) +
                  " bytes of replies unread");
            return;
        }
        write();
    }

    void write() {
        if (writing_ || outbox_.empty() || closed_) return;
        writing_ = true;
        asio::async_write(socket_, asio::buffer(outbox_.front()),
                          [self = shared_from_this()](std::error_code error, std::size_t) {
                              self->writing_ = false;
                              if (self->closed_) return;
                              if (error) {
                                  self->close(error.message());
                                  return;
                              }
                              self->outbox_bytes_ -= self->outbox_.front().size();
                              self->outbox_.pop_front();
                              self->write();
                          });
    }

    tcp::socket socket_;
    std::string peer_;
    InstrumentServer::LogSink& log_;
    const ServerOptions& options_;
    MessageReader reader_;
    std::array<char, kReadPiece> buffer_{};
    std::function<void(Job&&)> push_;
    std::function<void()> gone_;
    bool closed_ = false;
    bool reading_ = false;
    bool writing_ = false;
    std::deque<std::string> outbox_;
    std::size_t outbox_bytes_ = 0;
    std::atomic<std::size_t> queued_messages_{0};
    std::atomic<std::size_t> queued_bytes_{0};
    Session session_;
};

struct Job {
    std::shared_ptr<Connection> connection;
    ReadEvent event;
    std::size_t bytes = 0;
};

void Connection::queue(ReadEvent&& event) {
    const std::size_t bytes = event.text.size() + event.block.bytes;
    queued_messages_.fetch_add(1);
    queued_bytes_.fetch_add(bytes);
    push_(Job{shared_from_this(), std::move(event), bytes});
}

class InstrumentServer::Impl {
  public:
    Impl(ServerOptions options, LogSink log, std::function<void()> wake)
        : options_(std::move(options)),
          user_log_(std::move(log)),
          wake_(std::move(wake)),
          acceptor_(io_) {
        log_ = [this](std::string_view line) {
            std::scoped_lock lock(log_mutex_);
            if (user_log_) user_log_(line);
        };
    }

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
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    std::uint16_t port() const { return port_; }

    void stop() {
        if (!thread_.joinable()) return;
        asio::post(io_, [this] {
            std::error_code ignored;
            acceptor_.close(ignored);
            for (const auto& weak : connections_) {
                if (const auto connection = weak.lock()) connection->close("server stopping");
            }
            connections_.clear();
        });
        // The network thread ends once its work is done; posted replies of jobs that finish
        // later find their connection closed.
        thread_.join();
        std::scoped_lock lock(jobs_mutex_);
        jobs_.clear();
    }

    bool run_pending(MessageExecutor& executor, std::size_t most) {
        for (std::size_t i = 0; i < most; ++i) {
            Job job;
            {
                std::scoped_lock lock(jobs_mutex_);
                if (jobs_.empty()) return false;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            Connection& connection = *job.connection;
            MessageResult result = executor.run(connection.session(), std::move(job.event));
            for (const ErrorEntry& entry : result.errors)
                log_("Error from " + connection.peer() + ": " + error_reply(entry));
            if (result.reply) connection.send(*result.reply + "\n");
            connection.message_done(job.bytes);
            if (result.unload) {
                log_("unload_api from " + connection.peer());
                return true;
            }
        }
        return false;
    }

    bool wait_pending(std::chrono::milliseconds most) {
        std::unique_lock lock(jobs_mutex_);
        return jobs_ready_.wait_for(lock, most, [this] { return !jobs_.empty(); });
    }

  private:
    void accept() {
        acceptor_.async_accept([this](std::error_code error, tcp::socket socket) {
            if (error) {
                if (error != asio::error::operation_aborted) accept();
                return;
            }
            admit(std::move(socket));
            accept();
        });
    }

    void admit(tcp::socket socket) {
        std::error_code error;
        const tcp::endpoint endpoint = socket.remote_endpoint(error);
        if (error) return;
        const std::string peer = peer_text(endpoint);
        if (!peer_allowed(options_.allow, endpoint.address())) {
            log_("Connection refused: " + peer + " is outside the allowed addresses");
            socket.close(error);
            return;
        }
        if (open_ >= options_.max_connections) {
            log_("Connection refused: " + peer + ", " + std::to_string(options_.max_connections) +
                 " connections open");
            socket.close(error);
            return;
        }
        socket.set_option(tcp::no_delay(true), error);
        ++open_;
        auto connection = std::make_shared<Connection>(
            std::move(socket), peer, log_, options_, [this](Job&& job) { push(std::move(job)); },
            [this] { --open_; });
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const auto& weak) { return weak.expired(); }),
                           connections_.end());
        connections_.push_back(connection);
        log_("Connection opened: " + peer);
        connection->start();
    }

    void push(Job&& job) {
        {
            std::scoped_lock lock(jobs_mutex_);
            jobs_.push_back(std::move(job));
        }
        jobs_ready_.notify_one();
        if (wake_) wake_();
    }

    ServerOptions options_;
    LogSink user_log_;
    LogSink log_;
    std::mutex log_mutex_;
    std::function<void()> wake_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::size_t open_ = 0;  // network thread only
    std::vector<std::weak_ptr<Connection>> connections_;
    std::mutex jobs_mutex_;
    std::condition_variable jobs_ready_;
    std::deque<Job> jobs_;
};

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

bool InstrumentServer::run_pending(MessageExecutor& executor, std::size_t most) {
    return impl_->run_pending(executor, most);
}

bool InstrumentServer::wait_pending(std::chrono::milliseconds most) {
    return impl_->wait_pending(most);
}

void InstrumentServer::stop() {
    impl_->stop();
}

}  // namespace qvx::cmd
