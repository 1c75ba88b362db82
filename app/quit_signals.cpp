#include "app/quit_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "commands/stop_request.h"

namespace app {
namespace {

// [0] read by the event loop, [1] written by the handler.
std::array<int, 2> pipe_ends{-1, -1};

extern "C" void on_quit_signal(int signal_number) {
    const int saved = errno;
    // The event loop sees the byte only once a command file being run has returned: that file
    // ends before its next line.
    qvx::cmd::request_stop();
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const auto written = ::write(pipe_ends[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipe_ends.data()) !=
        0) {
        throw std::runtime_error("socketpair failed");
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipe_ends[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::readable);

    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    notifier_.reset();
    for (int& end : pipe_ends) {
        ::close(end);
        end = -1;
    }
}

void QuitSignals::readable() {
    unsigned char byte = 0;
    // Any command file that ran when the signal came has seen the request by now.
    qvx::cmd::clear_stop_request();
    while (::read(pipe_ends[0], &byte, 1) == 1) emit quitRequested(byte);
}

}  // namespace app
