// quorvex-cmd: the command-file server of the Quorvex and Thraxel cards, without a window or a
// display. It starts as the control application's command mode does and then runs every
// "qvx_cmd.txt" written into its folder, until the line "unload_api", SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "commands/command_server.h"
#include "commands/instrument_service.h"
#include "commands/stop_request.h"

namespace {

std::atomic<bool> quit_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void request_quit(int) {
    quit_requested.store(true);
    qvx::cmd::request_stop();  // a command file being run ends before its next line
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App options{"Runs the command file \"qvx_cmd.txt\" of a folder on the Quorvex cards."};
    std::string folder = ".";
    std::string log_path;
    options
        .add_option("--dir", folder, "folder watched for qvx_cmd.txt (default: working directory)")
        ->check(CLI::ExistingDirectory);
    options.add_option("--log", log_path,
                       "file to which errors and one line per file are appended");
    qvx::cmd::ServiceOptions service;
    qvx::cmd::add_service_options(options, service);
    CLI11_PARSE(options, argc, argv);
    if (const std::string wrong = qvx::cmd::service_options_error(service); !wrong.empty()) {
        std::cerr << "quorvex-cmd: " << wrong << '\n';
        return 1;
    }

    std::unique_ptr<std::ofstream> log;
    if (!log_path.empty()) {
        log = std::make_unique<std::ofstream>(log_path, std::ios::app);
        if (!*log) {
            std::cerr << "quorvex-cmd: Unable to open file \"" << log_path << "\"\n";
            return 1;
        }
    }
    // Relative paths in command files (waveform files, segment lists) are taken from the folder
    // watched, as the application takes them from its working directory.
    std::error_code error;
    std::filesystem::current_path(folder, error);
    if (error) {
        std::cerr << "quorvex-cmd: cannot change to \"" << folder << "\": " << error.message()
                  << '\n';
        return 1;
    }

    // A standard error or log whose reader has gone must not end the server: the write fails,
    // the server goes on.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = request_quit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    qvx::cmd::CommandServer server(std::cerr, log.get());
    if (!server.start()) return qvx::cmd::kAnotherInstanceStatus;
    if (!server.listen(service)) {
        server.shut_down();
        return 1;
    }
    server.run(quit_requested);
    return 0;
}
