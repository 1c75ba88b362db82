/*
 * Keeps the one report that guarded() sends handler errors to, a message box by default, and lets
 * it be exchanged.
 */
#include "app/error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace app {
namespace {

class MessageBoxReport final : public ErrorReport {
  public:
    void show(const QString& text) override {
        // With no active window the parent is null and the box stands on its own.
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
    }
};

std::unique_ptr<ErrorReport>& installed() {
    static std::unique_ptr<ErrorReport> report = std::make_unique<MessageBoxReport>();
    return report;
}

}  // namespace

ErrorReport& error_report() {
    return *installed();
}

std::unique_ptr<ErrorReport> install_error_report(std::unique_ptr<ErrorReport> report) {
    // Replacing null here keeps the dereference in error_report() valid.
    if (!report) report = std::make_unique<MessageBoxReport>();
    installed().swap(report);
    return report;
}

}  // namespace app
