// Test world of the instrument server's tests: a server on a free port of 127.0.0.1 whose log the
// test reads, and plain socket clients with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/instrument_server.h"

namespace qvx::test {

namespace cmd = qvx::cmd;

class Client {
  public:
    explicit Client(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval wait{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // One reply line without its LF; nullopt on end of stream or after the 5 s wait.
    std::optional<std::string> line() {
        while (true) {
            if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
                std::string reply = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                return reply;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::optional<std::string> query(const std::string& message) {
        if (!send(message + "\n")) return std::nullopt;
        return line();
    }
    // True when the server closed the connection (within the 5 s wait).
    bool closed_by_server() {
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// A server on a free port of 127.0.0.1; its messages run on its own threads.
class ServerWorld {
  public:
    explicit ServerWorld(cmd::ServerOptions options = {})
        : server_(with_free_port(std::move(options)), [this](std::string_view line) {
              {
                  std::scoped_lock lock(mutex_);
                  log_.emplace_back(line);
              }
              logged_.notify_all();
          }) {
        server_.start();
    }
    ~ServerWorld() { server_.stop(); }
    std::uint16_t port() const { return server_.port(); }
    cmd::InstrumentServer& server() { return server_; }
    // Log lines that hold `part`.
    std::size_t count_logged(std::string_view part) {
        std::size_t count = 0;
        for (const auto& line : log())
            if (line.find(part) != std::string::npos) ++count;
        return count;
    }
    std::vector<std::string> log() {
        std::scoped_lock lock(mutex_);
        return log_;
    }
    bool logged(std::string_view part) {
        for (const auto& line : log())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // Waits until a log line holds `part`, at most 5 s (the log is written by a thread of its own).
    bool eventually_logged(std::string_view part) {
        return wait_logged(part, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
    // Waits until a log line holds `part`, at most until the deadline.
    bool wait_logged(std::string_view part, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return logged_.wait_until(lock, deadline, [&] {
            for (const auto& line : log_)
                if (line.find(part) != std::string::npos) return true;
            return false;
        });
    }

  private:
    static cmd::ServerOptions with_free_port(cmd::ServerOptions options) {
        options.host = "127.0.0.1";
        options.port = 0;
        return options;
    }
    std::mutex mutex_;
    std::condition_variable logged_;
    std::vector<std::string> log_;
    cmd::InstrumentServer server_;
};

inline std::string block(const std::vector<std::uint16_t>& samples) {
    const std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    const std::string length = std::to_string(bytes.size());
    return "#" + std::to_string(length.size()) + length + bytes;
}

}  // namespace qvx::test
