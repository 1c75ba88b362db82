// The instrument server as quorvex-cmd and the window's command mode start it: the same options
// (--listen, --allow, --allow-remote-unload), the same checks and warnings, the same confinement
// of file names to the working directory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/instrument_messages.h"
#include "commands/instrument_server.h"
#include "commands/interpreter.h"

namespace CLI {
class App;
}

namespace qvx::cmd {

struct ServiceOptions {
    std::string listen;  // PORT or HOST:PORT; empty: no server
    std::vector<std::string> allow;
    bool allow_remote_unload = false;
};

// Adds the server's options to a program's command line.
void add_service_options(CLI::App& app, ServiceOptions& options);

// The server's options among a program's other arguments (the window's command mode takes any
// argument): the rest is left alone. An option without its value is an error, thrown as
// std::invalid_argument with the text to show.
ServiceOptions service_options(const std::vector<std::string>& arguments);

// What is wrong with the options' values ("--listen takes PORT or HOST:PORT, not ..."); "" when
// nothing is. start_instrument_service refuses the same.
std::string service_options_error(const ServiceOptions& options);

// A started server and the executor of its messages.
struct InstrumentService {
    std::unique_ptr<CardLocks> locks;  // shared by the server's executors
    std::unique_ptr<MessageExecutor> executor;
    std::unique_ptr<InstrumentServer> server;
};

struct ServiceStart {
    InstrumentService service;       // empty when not started
    std::vector<std::string> lines;  // what the user is told: a warning, "Listening on HOST:PORT"
    bool failed = false;             // the last line says why
};

// Starts the server the options ask for (nothing when options.listen is empty). Messages run
// with `interpreter`'s working storage; `log` receives the network thread's lines, `wake` is called
// there when a message waits (InstrumentServer).
ServiceStart start_instrument_service(const ServiceOptions& options, Interpreter& interpreter,
                                      InstrumentServer::LogSink log,
                                      std::function<void()> wake = {});

}  // namespace qvx::cmd
