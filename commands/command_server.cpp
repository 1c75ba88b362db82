#include "commands/command_server.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "commands/card_startup.h"
#include "driver/quorvex_api.h"

namespace qvx::cmd {
namespace {

bool flag_exists() {
    std::error_code error;
    return std::filesystem::is_regular_file(std::string(kCmdRunningFlag), error);
}

std::string timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

CommandServer::CommandServer(std::ostream& err, std::ostream* log) : err_(err), log_(log) {}

void CommandServer::log_line(std::string_view line) {
    if (!log_) return;
    *log_ << timestamp() << ' ' << line << '\n';
    log_->flush();
}

void CommandServer::start() {
    SetCardName("quorvex");
    if (flag_exists()) {
        log_line("Qvx_CMD_Running.txt exists: cards left as they are");
        return;
    }
    if (!std::ofstream(std::string(kCmdRunningFlag), std::ios::binary)) {
        err_ << "quorvex-cmd: Unable to create file \"" << kCmdRunningFlag << "\"\n";
    }
    const std::int32_t count = Quorvex_GetNumCards();
    log_line("Cards found: " + std::to_string(count < 0 ? 0 : count));
    if (count < 1) return;
    Quorvex_Open(1);
    CardInitHooks hooks;
    hooks.line = [this](std::string_view line) { log_line(line); };
    hooks.calibration_missing = [this] { log_line("Calibration table missing for this board"); };
    initialise_cards(count, hooks);
}

void CommandServer::report(const TickResult& result) {
    const std::string& file = poller_.path();
    if (result.file_error) {
        err_ << file << ": " << *result.file_error << '\n';
        log_line(file + ": " + *result.file_error);
    }
    const FileOutcome& outcome = result.outcome;
    std::size_t failed_lines = 0;
    std::size_t previous = 0;
    for (const LineError& report : outcome.driver_errors) {
        const std::string line = file + ":" + std::to_string(report.line) + ": " + report.message;
        err_ << line << '\n';
        log_line(line);
        if (report.line != previous) ++failed_lines;
        previous = report.line;
    }
    if (outcome.error) {
        const std::string line =
            file + ":" + std::to_string(outcome.error->line) + ": " + outcome.error->message;
        err_ << line << '\n';
        log_line(line);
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
    log_line(summary);
}

bool CommandServer::tick() {
    const auto result = poller_.tick();
    if (!result) return false;
    report(*result);
    return result->outcome.unload;
}

void CommandServer::run(const std::atomic<bool>& quit) {
    while (!quit.load()) {
        if (tick()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shut_down();
}

void CommandServer::shut_down() {
    close_all_cards();
    std::error_code error;
    std::filesystem::remove(std::string(kCmdRunningFlag), error);
    if (error) {
        err_ << "quorvex-cmd: Unable to delete file \"" << kCmdRunningFlag
             << "\": " << error.message() << '\n';
    }
    log_line("Stopped: cards closed");
}

}  // namespace qvx::cmd
