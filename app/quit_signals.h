// SIGINT and SIGTERM as a Qt signal: the handler only writes a byte into a socket pair, and the
// event loop turns it into quitRequested(), so that a terminal's Ctrl-C or a service manager's
// stop closes the window the normal way (cards closed, flag files removed).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace app {

class QuitSignals : public QObject {
    Q_OBJECT

  public:
    // Installs the handlers of SIGINT and SIGTERM; one instance per process.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

  signals:
    void quitRequested(int signal_number);

  private:
    void readable();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace app
