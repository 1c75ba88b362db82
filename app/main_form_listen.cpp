// The command mode's instrument server: `quorvex --listen [HOST:]PORT [--allow CIDR]...
// [--allow-remote-unload]`, started as quorvex-cmd starts it. The sockets are served by the
// server's own thread; every message runs on the GUI thread, like the window's handlers and the
// command-file poll, so that the driver is called from one thread as everywhere else in the window.
#include <QMetaObject>
#include <QTimer>
#include <iostream>
#include <stdexcept>

#include "app/main_form.h"
#include "commands/instrument_service.h"

void TMain_Form::start_listening() {
    auto tell = [this](const std::string& line) {
        std::cerr << "quorvex: " << line << std::endl;
        memo_add(line);
    };
    std::vector<std::string> arguments;
    for (const QString& argument : arguments_) arguments.push_back(argument.toStdString());
    qvx::cmd::ServiceOptions options;
    try {
        options = qvx::cmd::service_options(arguments);
    } catch (const std::invalid_argument& error) {
        tell(error.what());
        return;
    }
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
    qvx::cmd::ServiceStart start =
        qvx::cmd::start_instrument_service(options, command_poller_.interpreter(), log, wake);
    for (const std::string& line : start.lines) tell(line);
    card_locks_ = std::move(start.service.locks);
    message_executor_ = std::move(start.service.executor);
    instrument_server_ = std::move(start.service.server);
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
    card_locks_.reset();
}
