/*
 * Turns the server options of a command line into a running instrument server, or into lines that
 * say why there is none. ServiceOptions hold the texts as given; server_options_of turns them into
 * host, port and ranges, both for the check beforehand and for the start itself, so the two give
 * the same error. The start then builds the card locks, the message executor and the server, and
 * hands all three to the caller in one ServiceStart.
 */
#include "commands/instrument_service.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <stdexcept>

#include "commands/path_confinement.h"

namespace qvx::cmd {

void add_service_options(CLI::App& app, ServiceOptions& options) {
    app.add_option("--listen", options.listen,
                   "serve TCP clients on PORT or HOST:PORT (host 127.0.0.1 by default)");
    app.add_option("--allow", options.allow,
                   "CIDR range of the peers taken (repeatable; default: any that can reach the "
                   "port)");
    app.add_flag("--allow-remote-unload", options.allow_remote_unload,
                 "let a client end the server with unload_api");
}

ServiceOptions service_options(const std::vector<std::string>& arguments) {
    ServiceOptions options;
    CLI::App app;
    app.allow_extras();
    // Called without a name, this removes CLI11's built-in help flag, so --help stays among the
    // extras instead of ending the parse as an error.
    app.set_help_flag();
    add_service_options(app, options);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        throw std::invalid_argument(error.what());
    }
    return options;
}

namespace {

// The server's options from the program's; the error text when a value is wrong.
std::string server_options_of(const ServiceOptions& options, ServerOptions& server) {
    if (!parse_listen(options.listen, server.host, server.port))
        return "--listen takes PORT or HOST:PORT, not \"" + options.listen + "\"";
    // Ranges are added as they are read, so after an error `server` is half filled and must be
    // dropped.
    for (const std::string& text : options.allow) {
        const auto range = parse_range(text);
        if (!range) {
            return "--allow takes an address range such as 192.168.1.0/24, not \"" + text + "\"";
        }
        server.allow.push_back(*range);
    }
    return {};
}

}  // namespace

std::string service_options_error(const ServiceOptions& options) {
    // Without --listen the --allow texts are not looked at, so a wrong range is no error here or
    // in the start.
    if (options.listen.empty()) return {};
    ServerOptions server;
    return server_options_of(options, server);
}

ServiceStart start_instrument_service(const ServiceOptions& options, Interpreter& interpreter,
                                      InstrumentServer::LogSink log, std::function<void()> wake) {
    ServiceStart start;
    if (options.listen.empty()) return start;
    // Moves `start` out, so the result must be returned at once. Lines already added stay in
    // front: when listening fails on a host that is not loopback, the warning comes first and the
    // reason last.
    const auto fail = [&start](std::string line) {
        start.lines.push_back(std::move(line));
        start.failed = true;
        return std::move(start);
    };
    ServerOptions server_options;
    if (std::string error = server_options_of(options, server_options); !error.empty())
        return fail(std::move(error));
    if (!is_loopback_host(server_options.host)) {
        start.lines.push_back("warning: listening on " + server_options.host +
                              ": anyone who can reach this port can drive the cards" +
                              (server_options.allow.empty() ? "" : " (peers limited by --allow)"));
    }

    MessageRules rules;
    rules.allow_remote_unload = options.allow_remote_unload;
    // File names in messages resolve inside the working directory.
    rules.resolve = confine_to(std::filesystem::current_path());
    // The executor is given *locks, so the locks are made first; the unique_ptr lets them change
    // owner below without moving in memory.
    auto locks = std::make_unique<CardLocks>();
    auto executor = std::make_unique<MessageExecutor>(interpreter, rules, *locks);
    auto server =
        std::make_unique<InstrumentServer>(server_options, std::move(log), std::move(wake));
    try {
        server->start();
    } catch (const std::exception& error) {
        return fail("cannot listen on " + options.listen + ": " + error.what());
    }
    start.lines.push_back("Listening on " + server_options.host + ":" +
                          std::to_string(server->port()));
    start.service = InstrumentService{std::move(locks), std::move(executor), std::move(server)};
    return start;
}

}  // namespace qvx::cmd
