// quorvex-replay: replays a recorded trace of D2XX calls (QUORVEX_USB_TRACE or QUORVEX_SIM_TRACE)
// into the card simulator and reports the first read or queue status where the simulated card
// answers otherwise than the traced one. Exit status 0: the same; 1: differs; 2: the trace cannot
// be read (or the command line is wrong).
#include <CLI/CLI.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/trace_replay.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{
        "Replays a trace of D2XX calls into the Quorvex card simulator and reports the "
        "first read or status where the simulated card answers differently."};
    std::string trace_path;
    std::string devices;
    app.add_option("TRACE", trace_path, "the trace file (QUORVEX_USB_TRACE or QUORVEX_SIM_TRACE)")
        ->required();
    app.add_option("--devices", devices,
                   "the simulated devices, as QUORVEX_SIM (default: as the trace listed them)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int shown = app.exit(error);
        return shown == 0 ? 0 : 2;
    }
    std::ifstream in(trace_path, std::ios::binary);
    if (!in) {
        std::cerr << "quorvex-replay: " << trace_path << ": cannot be opened\n";
        return 2;
    }
    using Outcome = sim::trace::ReplayResult::Outcome;
    const sim::trace::ReplayResult result = sim::trace::replay(in, devices);
    switch (result.outcome) {
        case Outcome::Same:
            std::cout << trace_path << ": " << result.line << " lines, " << result.message << "\n";
            return 0;
        case Outcome::Differs:
            std::cout << trace_path << ":" << result.line << ": differs: " << result.message
                      << "\n";
            return 1;
        case Outcome::Unreadable:
            break;
    }
    std::cerr << "quorvex-replay: " << trace_path << ":" << result.line << ": " << result.message
              << "\n";
    return 2;
}
