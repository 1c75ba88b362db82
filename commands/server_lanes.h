// Where the instrument server's messages run. Each card has a queue of its own and there is one
// for messages that touch no card; each queue is worked by a thread of its own with an executor
// (and an interpreter) of its own, so a download or a stalled write on one card delays neither
// another card nor "*IDN?". A message for every card runs alone, on a thread kept for that, once
// no queue is running anything; while it waits, the queues take nothing new. The command file of
// quorvex-cmd takes the same turn (run_exclusive) from the thread that polls it.
//
// Alternatively (Mode::Caller) nothing runs on threads of the lanes: every message waits in one
// queue for the owner's thread (run_pending), as the window runs them on its GUI thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/instrument_messages.h"
#include "driver/quorvex_api.h"

namespace qvx::cmd {

class LaneJob {
  public:
    virtual ~LaneJob() = default;
    virtual void run(MessageExecutor& executor) = 0;
};

class ServerLanes {
  public:
    enum class Mode { Threads, Caller };
    static constexpr std::size_t kLanes = QVX_MAX_CARDS + 1;  // 0: no card, n: card n

    // wake: called (on the posting thread) when a job waits for the owner's thread (Mode::Caller).
    ServerLanes(Mode mode, MessageRules rules, CardLocks& locks, std::function<void()> wake = {});
    ~ServerLanes();
    ServerLanes(const ServerLanes&) = delete;
    ServerLanes& operator=(const ServerLanes&) = delete;

    // A job for one lane (0..QVX_MAX_CARDS) or for every card.
    void post(std::size_t lane, std::unique_ptr<LaneJob> job);
    void post_every(std::unique_ptr<LaneJob> job);

    // Runs `work` on the calling thread once nothing else runs, and keeps the lanes from starting
    // anything meanwhile. Gives up (false, work not run) when `give_up` says so while it waits; it
    // is asked every 10 ms.
    bool run_exclusive(const std::function<void()>& work, const std::function<bool()>& give_up);

    // Mode::Caller: runs up to `most` waiting jobs on the calling thread; the number run.
    std::size_t run_pending(MessageExecutor& executor, std::size_t most);
    // Mode::Caller: waits until a job waits or the time is over; true when one waits.
    bool wait_pending(std::chrono::milliseconds most);

    // Drops the jobs that have not started, lets the running ones finish, ends the threads.
    void stop();

  private:
    struct Lane {
        std::deque<std::unique_ptr<LaneJob>> jobs;
        std::atomic<std::size_t> waiting{0};  // jobs.size(), readable without the mutex
        std::condition_variable changed;      // a job came, or the lanes may start again
        std::thread thread;
    };
    // An exclusive turn: a job, or (job empty) an owner waiting in run_exclusive.
    struct Turn {
        std::unique_ptr<LaneJob> job;
        std::uint64_t ticket = 0;
    };

    void lane_loop(std::size_t lane);
    static void stay_awake(const Lane& lane);
    void every_loop();
    bool lanes_may_start() const { return turns_.empty() && !exclusive_running_; }

    Mode mode_;
    MessageRules rules_;
    CardLocks& locks_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable turns_changed_;  // for the exclusive turns and run_pending
    void wake_lanes();
    std::array<Lane, kLanes> lanes_;
    std::deque<Turn> turns_;
    std::thread every_thread_;
    std::size_t running_ = 0;  // jobs running on lanes
    bool exclusive_running_ = false;
    std::uint64_t next_ticket_ = 1;
    bool stopping_ = false;
};

}  // namespace qvx::cmd
