// The instrument server's log: lines written by a thread of their own, so that neither the
// network thread nor a card's executor waits for a slow standard error or log file; texts from
// clients cut and escaped so that one line stays one line; and a limit on the lines one
// connection's errors may take.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qvx::cmd {

// A text from outside for a log line: printable ASCII as it is, a backslash doubled, every other
// byte as \xHH; cut to `most` characters with "..." after it.
std::string log_text(std::string_view text, std::size_t most = 200);

// Hands lines to a sink on a thread of its own, in the order they came. At most `most_waiting`
// lines wait; beyond that they are counted and the count is written once there is room.
class LogWriter {
  public:
    using Sink = std::function<void(std::string_view line)>;
    explicit LogWriter(Sink sink, std::size_t most_waiting = 10'000);
    ~LogWriter();  // writes what waits, then ends the thread
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Any thread.
    void write(std::string line);
    // Waits until every line written before has reached the sink.
    void flush();

  private:
    void loop();

    Sink sink_;
    std::size_t most_waiting_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0;
    std::size_t taken_ = 0;    // lines handed out by write()
    std::size_t written_ = 0;  // lines the sink has had
    bool quit_ = false;
    std::thread thread_;
};

// How many of one connection's errors go to the log: the first few of each second one line each,
// the rest counted in one line when the second is over (given with the next error or at close).
class ErrorLogLimit {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kLinesPerSecond = 5;

    // True when this error gets its line; `count_line` is set to the count of the errors of the
    // second before that were left out, when there were any.
    bool take(Clock::time_point now, std::optional<std::size_t>& count_line);
    // The errors left out so far (the connection closes); zero when none.
    std::size_t left_out();

  private:
    Clock::time_point start_{};
    std::size_t logged_ = 0;
    std::size_t left_out_ = 0;
    bool started_ = false;
};

}  // namespace qvx::cmd
