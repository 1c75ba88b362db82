/*
 * Ties the flag file, the card start-up, the command file poll and an optional network server into
 * one loop. start() takes the flag before a card is opened, run() polls until a file, a client or
 * the quit flag ends it, and shut_down() then undoes the start-up. log_line(), log_and_tell() and
 * report() lock out_mutex_ and call write_log(), which expects it held, because the network
 * server's callback writes to the same streams.
 */
#include "commands/command_server.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "cards/card_startup.h"
#include "driver/quorvex_api.h"

namespace qvx::cmd {
namespace {

std::string timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

CommandServer::CommandServer(std::ostream& err, std::ostream* log) : err_(err), log_(log) {
    // The working storage lives as long as the program: a file does not pay for fresh pages.
    poller_.keep_storage(true);
}

// Cards are not closed here: that takes shut_down(). flag_ gives its file up in its own
// destructor.
CommandServer::~CommandServer() {
    if (service_.server) service_.server->stop();
}

// Takes no lock itself: out_mutex_ is not recursive, and the callers hold it already.
void CommandServer::write_log(std::string_view line) {
    if (!log_) return;
    *log_ << timestamp() << ' ' << line << '\n';
    log_->flush();
}

void CommandServer::log_line(std::string_view line) {
    std::scoped_lock lock(out_mutex_);
    write_log(line);
}

void CommandServer::log_and_tell(std::string_view line) {
    std::scoped_lock lock(out_mutex_);
    err_ << "quorvex-cmd: " << line << std::endl;
    write_log(line);
}

bool CommandServer::listen(const ServiceOptions& options) {
    ServiceStart start =
        start_instrument_service(options, ServiceThreads::Own, poller_.interpreter(),
                                 [this](std::string_view line) { log_and_tell(line); });
    for (const std::string& line : start.lines) log_and_tell(line);
    // Stored after a failure too; port() and run() go by service_.server, not by this result.
    service_ = std::move(start.service);
    return !start.failed;
}

std::uint16_t CommandServer::port() const {
    return service_.server ? service_.server->port() : 0;
}

bool CommandServer::start() {
    SetCardName("quorvex");
    flag_ = FlagLock(std::string(kCmdRunningFlag));
    switch (flag_.outcome()) {
        case FlagLock::Outcome::HeldByOther:
        case FlagLock::Outcome::Failed:
            // A flag file that cannot be taken protects nothing: another server could be running
            // on the folder, and the same command file would run twice.
            err_ << refusal_line("quorvex-cmd", flag_, std::string(kCmdRunningFlag)) << '\n';
            return false;
        case FlagLock::Outcome::LeftOver:
            log_line(left_over_line(std::string(kCmdRunningFlag)));
            break;
        default:
            break;
    }
    const std::int32_t count = Quorvex_GetNumCards();
    log_line("Cards found: " + std::to_string(count < 0 ? 0 : count));
    // No card is still a successful start: the flag stays held and run() can poll.
    if (count < 1) return true;
    Quorvex_Open(1);
    cards::CardInitHooks hooks;
    hooks.line = [this](std::string_view line) { log_line(line); };
    hooks.calibration_missing = [this] { log_line("Calibration table missing for this board"); };
    hooks.open_failed = [this](std::string_view report) { log_line(report); };
    cards::initialise_cards(count, hooks);
    return true;
}

void CommandServer::report(const TickResult& result) {
    const std::string& file = poller_.path();
    // Held for the whole report, so that its lines stay together; log_line() in here would lock
    // the mutex twice.
    std::scoped_lock lock(out_mutex_);
    if (result.file_error) {
        err_ << file << ": " << *result.file_error << '\n';
        write_log(file + ": " + *result.file_error);
    }
    const FileOutcome& outcome = result.outcome;
    std::size_t failed_lines = 0;
    std::size_t previous = 0;
    for (const LineError& report : outcome.driver_errors) {
        const std::string line = file + ":" + std::to_string(report.line) + ": " + report.message;
        err_ << line << '\n';
        write_log(line);
        if (report.line != previous) ++failed_lines;
        previous = report.line;
    }
    if (outcome.error) {
        const std::string line =
            file + ":" + std::to_string(outcome.error->line) + ": " + outcome.error->message;
        err_ << line << '\n';
        write_log(line);
    }
    std::string summary = file + ": " + std::to_string(outcome.lines_run) + " of " +
                          std::to_string(outcome.lines) + " lines run";
    if (failed_lines > 0) {
        summary += ", " + std::to_string(failed_lines) + (failed_lines == 1 ? " line" : " lines") +
                   " with a driver error";
    }
    if (outcome.error)
        summary += ", stopped by the error in line " + std::to_string(outcome.error->line);
    if (outcome.unload) summary += ", unload_api";
    if (outcome.stopped) summary += ", stopped by a quit request";
    // The summary goes to the log alone; standard error gets only the errors.
    write_log(summary);
}

bool CommandServer::tick() {
    const auto result = poller_.tick();
    if (!result) return false;
    report(*result);
    return result->outcome.unload;
}

void CommandServer::run(const std::atomic<bool>& quit) {
    while (!quit.load()) {
        if (service_.server) {
            if (service_.server->unload_requested()) break;
            // The command file runs alone: no message of a client runs on any card meanwhile.
            // Without a file the tick is a stat() and takes no turn.
            std::error_code error;
            // With the error code, exists() returns false instead of throwing when the lookup
            // fails, and the round is treated as one without a file.
            if (std::filesystem::exists(poller_.path(), error)) {
                bool unload = false;
                service_.server->run_exclusive([&] { unload = tick(); },
                                               [&quit] { return quit.load(); });
                if (unload) break;
            }
        } else if (tick()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shut_down();
}

// The order matters: the server stops first so that no client message reaches a card being closed,
// and the flag is released after the cards, so that a second program on the folder cannot start
// while they are still open.
void CommandServer::shut_down() {
    if (service_.server) service_.server->stop();
    cards::close_all_cards();
    // Only the flag file this program holds goes.
    if (const std::string error = flag_.release(); !error.empty()) {
        err_ << "quorvex-cmd: Unable to delete file \"" << kCmdRunningFlag << "\": " << error
             << '\n';
    }
    log_line("Stopped: cards closed");
}

}  // namespace qvx::cmd
