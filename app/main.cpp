// quorvex: the control application of the Quorvex and Thraxel cards. No argument: GUI mode; any
// argument: command mode (hidden window, tray icon, command file).
#include <QApplication>
#include <csignal>
#include <iostream>
#include <string>

#include "app/main_form.h"
#include "app/quit_signals.h"
#include "commands/flag_lock.h"

int main(int argc, char* argv[]) {
    // Standard error whose reader has gone (the command mode's log lines) must not end the
    // program: the write fails, the program goes on.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    // In command mode the window is hidden: the application ends when the window is closed, not
    // when the last visible window (a message box) goes away.
    QApplication::setQuitOnLastWindowClosed(false);
    TMain_Form form(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    // Command mode on a folder whose flag file a live program holds, or whose flag file cannot be
    // taken: one line, nothing else done.
    if (!form.take_command_flag()) {
        std::cerr << form.command_flag_refusal() << '\n';
        return qvx::cmd::kAnotherInstanceStatus;
    }
    QObject::connect(&form, &TMain_Form::closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // SIGINT and SIGTERM close the window as its title bar does.
    app::QuitSignals quit_signals;
    QObject::connect(&quit_signals, &app::QuitSignals::quitRequested, &form, &QWidget::close);
    form.show();
    return QApplication::exec();
}
