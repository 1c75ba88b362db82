/*
 * Runs jobs from one queue per lane and lets exclusive work run only while the lanes stand still.
 * post() fills a lane's queue for lane_loop(); post_every() and run_exclusive() put turns in one
 * shared queue, and a waiting or running turn keeps the lanes from starting more. mutex_ guards
 * the queues and run states and is released while a job runs. In Mode::Caller the jobs stay in
 * lane 0 until the owner calls run_pending().
 */
#include "commands/server_lanes.h"

#include <chrono>
#include <utility>

#include "commands/interpreter.h"

namespace qvx::cmd {
namespace {

// What a lane's thread runs messages with.
struct LaneWorker {
    LaneWorker(const MessageRules& rules, CardLocks& locks) : executor(interpreter, rules, locks) {}
    // Must stay declared before executor, which is constructed from it: members are initialised in
    // the order of their declaration.
    Interpreter interpreter;
    MessageExecutor executor;
};

}  // namespace

ServerLanes::ServerLanes(Mode mode, MessageRules rules, CardLocks& locks,
                         std::function<void()> wake)
    : mode_(mode), rules_(std::move(rules)), locks_(locks), wake_(std::move(wake)) {}

ServerLanes::~ServerLanes() {
    stop();
}

void ServerLanes::post(std::size_t lane, std::unique_ptr<LaneJob> job) {
    // A lane number out of range falls back to lane 0, as does every job in Mode::Caller, where
    // run_pending() looks at that queue alone.
    if (mode_ == Mode::Caller || lane >= kLanes) lane = 0;
    {
        std::scoped_lock lock(mutex_);
        if (stopping_) return;
        Lane& target = lanes_[lane];
        target.jobs.push_back(std::move(job));
        // The release pairs with the acquire in stay_awake(). The count is only a hint there; the
        // queue itself is read under mutex_.
        target.waiting.store(target.jobs.size(), std::memory_order_release);
        // A lane's thread starts with its first job.
        if (mode_ == Mode::Threads && !target.thread.joinable())
            target.thread = std::thread([this, lane] { lane_loop(lane); });
    }
    lanes_[lane].changed.notify_one();
    if (mode_ == Mode::Caller) turns_changed_.notify_all();
    if (mode_ == Mode::Caller && wake_) wake_();
}

void ServerLanes::post_every(std::unique_ptr<LaneJob> job) {
    if (mode_ == Mode::Caller) {
        // One thread runs everything: every message runs alone anyway.
        post(0, std::move(job));
        return;
    }
    {
        std::scoped_lock lock(mutex_);
        if (stopping_) return;
        turns_.push_back(Turn{std::move(job), 0});
        if (!every_thread_.joinable()) every_thread_ = std::thread([this] { every_loop(); });
    }
    turns_changed_.notify_all();
}

void ServerLanes::lane_loop(std::size_t lane) {
    std::unique_ptr<LaneWorker> worker;
    std::unique_lock lock(mutex_);
    while (true) {
        lanes_[lane].changed.wait(
            lock, [&] { return stopping_ || (!lanes_[lane].jobs.empty() && lanes_may_start()); });
        if (stopping_) return;
        std::unique_ptr<LaneJob> job = std::move(lanes_[lane].jobs.front());
        lanes_[lane].jobs.pop_front();
        lanes_[lane].waiting.store(lanes_[lane].jobs.size(), std::memory_order_release);
        // Counted in the same hold of the mutex as the take, so no exclusive turn can start
        // between the two.
        ++running_;
        lock.unlock();
        if (!worker) worker = std::make_unique<LaneWorker>(rules_, locks_);
        job->run(worker->executor);
        // The job is destroyed before running_ goes down, so its destructor too has finished when
        // an exclusive turn starts.
        job.reset();
        stay_awake(lanes_[lane]);
        lock.lock();
        if (--running_ == 0 && !turns_.empty()) turns_changed_.notify_all();
    }
}

void ServerLanes::stay_awake(const Lane& lane) {
    // A client that asks a card one question after another sends its next one a few tens of
    // microseconds after its reply: a lane that waits that long awake takes it without the
    // wake-up of a sleeping thread, which costs about as much again. Bounded, and yielding.
    constexpr auto kAwake = std::chrono::microseconds(150);
    const auto until = std::chrono::steady_clock::now() + kAwake;
    while (lane.waiting.load(std::memory_order_acquire) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void ServerLanes::every_loop() {
    std::unique_ptr<LaneWorker> worker;
    std::unique_lock lock(mutex_);
    while (true) {
        turns_changed_.wait(lock, [&] {
            // A turn without a job at the front belongs to a thread in run_exclusive(). This loop
            // leaves it alone, so both kinds go in the order they came.
            return stopping_ ||
                   (!turns_.empty() && turns_.front().job && running_ == 0 && !exclusive_running_);
        });
        if (stopping_) return;
        std::unique_ptr<LaneJob> job = std::move(turns_.front().job);
        turns_.pop_front();
        exclusive_running_ = true;
        lock.unlock();
        if (!worker) worker = std::make_unique<LaneWorker>(rules_, locks_);
        job->run(worker->executor);
        job.reset();
        lock.lock();
        exclusive_running_ = false;
        turns_changed_.notify_all();
        wake_lanes();
    }
}

void ServerLanes::wake_lanes() {
    for (Lane& lane : lanes_) lane.changed.notify_all();
}

bool ServerLanes::run_exclusive(const std::function<void()>& work,
                                const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turns_.push_back(Turn{nullptr, ticket});
    const auto my_turn = [&] {
        return !turns_.empty() && !turns_.front().job && turns_.front().ticket == ticket &&
               running_ == 0 && !exclusive_running_;
    };
    while (!my_turn()) {
        if (stopping_) return false;
        if (turns_changed_.wait_for(lock, std::chrono::milliseconds(10), my_turn)) break;
        // give_up is called with mutex_ held, so it must not call this object's locking methods.
        // The 10 ms limit also lets the loop notice stopping_, since stop() clears the turns.
        if (give_up && give_up()) {
            // The turn may stand anywhere in the queue, so it is found by its ticket. Left there,
            // it would keep the lanes and the later turns waiting for good.
            std::erase_if(turns_,
                          [&](const Turn& turn) { return !turn.job && turn.ticket == ticket; });
            turns_changed_.notify_all();
            wake_lanes();
            return false;
        }
    }
    turns_.pop_front();
    exclusive_running_ = true;
    lock.unlock();
    try {
        work();
    } catch (...) {
        // The flag must be reset before the exception goes on; otherwise no lane or turn would
        // start again.
        lock.lock();
        exclusive_running_ = false;
        turns_changed_.notify_all();
        wake_lanes();
        throw;
    }
    lock.lock();
    exclusive_running_ = false;
    turns_changed_.notify_all();
    wake_lanes();
    return true;
}

std::size_t ServerLanes::run_pending(MessageExecutor& executor, std::size_t most) {
    std::size_t done = 0;
    for (; done < most; ++done) {
        std::unique_ptr<LaneJob> job;
        {
            std::scoped_lock lock(mutex_);
            if (lanes_[0].jobs.empty()) break;
            job = std::move(lanes_[0].jobs.front());
            lanes_[0].jobs.pop_front();
            lanes_[0].waiting.store(lanes_[0].jobs.size(), std::memory_order_release);
        }
        job->run(executor);
    }
    return done;
}

bool ServerLanes::wait_pending(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex_);
    return turns_changed_.wait_for(lock, most, [this] { return !lanes_[0].jobs.empty(); });
}

// Must not be called from a job on a lane's thread, because a thread cannot join itself. A second
// call finds no thread left to join.
void ServerLanes::stop() {
    std::deque<std::unique_ptr<LaneJob>> dropped;
    std::vector<std::thread> threads;
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
        for (Lane& lane : lanes_) {
            for (auto& job : lane.jobs) dropped.push_back(std::move(job));
            lane.jobs.clear();
            lane.waiting.store(0, std::memory_order_release);
            // The threads are moved out and joined after the lock is released, since their loops
            // need mutex_ to see stopping_ and return.
            if (lane.thread.joinable()) threads.push_back(std::move(lane.thread));
        }
        for (Turn& turn : turns_) {
            if (turn.job) dropped.push_back(std::move(turn.job));
        }
        turns_.clear();
        if (every_thread_.joinable()) threads.push_back(std::move(every_thread_));
    }
    turns_changed_.notify_all();
    wake_lanes();
    // The running jobs finish; then the threads end.
    for (std::thread& thread : threads) thread.join();
    dropped.clear();
}

}  // namespace qvx::cmd
