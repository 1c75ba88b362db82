/*
 * Passes log lines to a sink on a separate thread, escapes outside text and limits how many errors
 * are logged. write() queues or drops a line without calling the sink; loop() takes the lines in
 * order and calls it with the mutex released. flush() compares the counters taken_ and written_ to
 * learn when to return.
 */
#include "commands/server_log.h"

#include <utility>

namespace qvx::cmd {

std::string log_text(std::string_view text, std::size_t most) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(std::min(text.size(), most) + 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        std::string piece;
        if (c == '\\') {
            piece = "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            piece = std::string(1, c);
        } else {
            piece = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        }
        // Cut only between whole pieces, so an escape is never split: with most 5, "abc" and a
        // newline give "abc...".
        if (result.size() + piece.size() > most) {
            result += "...";
            return result;
        }
        result += piece;
    }
    return result;
}

LogWriter::LogWriter(Sink sink, std::size_t most_waiting)
    : sink_(std::move(sink)), most_waiting_(most_waiting), thread_([this] { loop(); }) {}

LogWriter::~LogWriter() {
    {
        std::scoped_lock lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LogWriter::write(std::string line) {
    {
        std::scoped_lock lock(mutex_);
        ++taken_;
        if (lines_.size() >= most_waiting_) {
            ++dropped_;
            ++written_;  // never written: nothing to wait for
            return;
        }
        lines_.push_back(std::move(line));
    }
    changed_.notify_all();
}

void LogWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::size_t until = taken_;
    changed_.wait(lock, [&] { return written_ >= until || quit_; });
}

void LogWriter::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return quit_ || !lines_.empty(); });
        // quit_ alone does not end the loop: the lines still waiting are written first.
        if (lines_.empty()) return;  // quit_, and nothing left
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        const std::size_t dropped = std::exchange(dropped_, 0);
        lock.unlock();
        if (dropped > 0) {
            const std::string note = std::to_string(dropped) + " log lines left out (too many)";
            if (sink_) sink_(note);
        }
        if (sink_) sink_(line);
        lock.lock();
        ++written_;
        changed_.notify_all();
    }
}

// The second runs from the first error in it, not from the clock's seconds. Of 8 errors within it
// 5 get a line; the next error after it sets count_line to 3.
bool ErrorLogLimit::take(Clock::time_point now, std::optional<std::size_t>& count_line) {
    count_line.reset();
    if (!started_ || now - start_ >= std::chrono::seconds(1)) {
        if (left_out_ > 0) count_line = std::exchange(left_out_, 0);
        start_ = now;
        logged_ = 0;
        started_ = true;
    }
    if (logged_ < kLinesPerSecond) {
        ++logged_;
        return true;
    }
    ++left_out_;
    return false;
}

// Taking the count resets it, so it is not reported twice.
std::size_t ErrorLogLimit::left_out() {
    return std::exchange(left_out_, 0);
}

}  // namespace qvx::cmd
