// The command mode's instrument server: `quorvex --listen [HOST:]PORT [--allow CIDR]...
// [--allow-remote-unload]`. The sockets are served by the server's own thread; every message runs
// on the GUI thread, like the window's handlers and the command-file poll, so that the driver is
// called from one thread as everywhere else in the window.
#include <QMetaObject>
#include <QTimer>
#include <iostream>

#include "app/main_form.h"
#include "commands/instrument_server.h"
#include "commands/path_confinement.h"

namespace {

// The value after `name` ("--name VALUE" or "--name=VALUE"), every occurrence.
std::vector<std::string> option_values(const QStringList& arguments, const QString& name) {
    std::vector<std::string> values;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == name && i + 1 < arguments.size()) {
            values.push_back(arguments[++i].toStdString());
        } else if (arguments[i].startsWith(name + "=")) {
            values.push_back(arguments[i].mid(name.size() + 1).toStdString());
        }
    }
    return values;
}

}  // namespace

void TMain_Form::start_listening() {
    const auto listen = option_values(arguments_, QStringLiteral("--listen"));
    if (listen.empty()) return;
    auto tell = [this](const std::string& line) {
        std::cerr << "quorvex: " << line << std::endl;
        memo_add(line);
    };
    qvx::cmd::ServerOptions options;
    if (!qvx::cmd::parse_listen(listen.back(), options.host, options.port)) {
        tell("--listen takes PORT or HOST:PORT, not \"" + listen.back() + "\"");
        return;
    }
    for (const std::string& text : option_values(arguments_, QStringLiteral("--allow"))) {
        const auto range = qvx::cmd::parse_range(text);
        if (!range) {
            tell("--allow takes an address range such as 192.168.1.0/24, not \"" + text + "\"");
            return;
        }
        options.allow.push_back(*range);
    }
    if (!qvx::cmd::is_loopback_host(options.host)) {
        tell("warning: listening on " + options.host +
             ": anyone who can reach this port can drive the cards");
    }
    qvx::cmd::MessageRules rules;
    rules.allow_remote_unload = arguments_.contains(QStringLiteral("--allow-remote-unload"));
    rules.resolve = qvx::cmd::confine_to(std::filesystem::current_path());
    message_executor_ =
        std::make_unique<qvx::cmd::MessageExecutor>(command_poller_.interpreter(), rules);
    // Lines from the network thread reach the memo through the GUI thread's queue.
    auto log = [this](std::string_view line) {
        std::cerr << "quorvex: " << line << std::endl;
        QMetaObject::invokeMethod(
            this, [this, text = std::string(line)] { memo_add(text); }, Qt::QueuedConnection);
    };
    auto wake = [this] {
        QMetaObject::invokeMethod(
            this, [this] { run_next_message(); }, Qt::QueuedConnection);
    };
    instrument_server_ = std::make_unique<qvx::cmd::InstrumentServer>(options, log, wake);
    try {
        instrument_server_->start();
    } catch (const std::exception& error) {
        instrument_server_.reset();
        tell("cannot listen on " + listen.back() + ": " + error.what());
        return;
    }
    tell("Listening on " + options.host + ":" + std::to_string(instrument_server_->port()));
}

void TMain_Form::run_next_message() {
    if (!instrument_server_ || !message_executor_) return;
    if (starting_up_) {
        // Messages wait for the cards' start-up, as command files do.
        QTimer::singleShot(10, this, [this] { run_next_message(); });
        return;
    }
    if (running_message_) {
        // Called from inside a message (a nested event loop): the message waits its turn.
        QMetaObject::invokeMethod(
            this, [this] { run_next_message(); }, Qt::QueuedConnection);
        return;
    }
    running_message_ = true;
    bool unload = false;
    try {
        unload = instrument_server_->run_pending(*message_executor_, 1);
    } catch (...) {
        running_message_ = false;
        throw;
    }
    running_message_ = false;
    if (unload) close();  // as the title bar closes the window: cards closed, flag files removed
}

void TMain_Form::stop_listening() {
    if (instrument_server_) instrument_server_->stop();
    instrument_server_.reset();
    message_executor_.reset();
}
