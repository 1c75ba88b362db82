// The general error report: an error that a handler does not test for ends that handler and its
// text is shown to the operator; the application keeps running. Tests install a recorder.
#pragma once

#include <QString>
#include <exception>
#include <memory>

namespace app {

class ErrorReport {
  public:
    virtual ~ErrorReport() = default;
    virtual void show(const QString& text) = 0;
};

// The report in use: a message box unless another one was installed.
ErrorReport& error_report();

// Installs a report and returns the one it replaces; nullptr brings the message box back.
std::unique_ptr<ErrorReport> install_error_report(std::unique_ptr<ErrorReport> report);

// Runs one event handler. An exception ends it and goes to the error report.
template <class Handler>
void guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        error_report().show(QString::fromUtf8(error.what()));
    } catch (...) {
        error_report().show(QStringLiteral("Unknown error"));
    }
}

}  // namespace app
