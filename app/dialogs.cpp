/*
 * Puts the toolkit's modal dialogs behind the replaceable interface. One owning pointer holds the
 * dialogs in use; dialogs() lends them out and install_dialogs() exchanges them, so callers should
 * ask again after an exchange rather than keep a reference.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

namespace app {
namespace {

// The toolkit reports a cancelled file dialog as an empty name; this turns it into nullopt.
std::optional<QString> chosen(const QString& file) {
    if (file.isEmpty()) return std::nullopt;
    return file;
}

class ToolkitDialogs final : public Dialogs {
  public:
    std::optional<QString> open_file_name(QWidget* parent, const QString& filter) override {
        return chosen(QFileDialog::getOpenFileName(parent, QString(), QString(), filter));
    }
    std::optional<QString> save_file_name(QWidget* parent, const QString& filter) override {
        // The table asks its own overwrite question; the dialog does not ask another one.
        return chosen(QFileDialog::getSaveFileName(parent, QString(), QString(), filter, nullptr,
                                                   QFileDialog::DontConfirmOverwrite));
    }
    bool confirm(QWidget* parent, const QString& question) override {
        // Only Yes confirms; closing the box counts as a refusal.
        return QMessageBox::question(parent, QString(), question,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    bool approve(QWidget* parent, const QString& title, const QString& question) override {
        return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    void message(QWidget* parent, const QString& text) override {
        QMessageBox::information(parent, QString(), text);
    }
    void printer_setup(QWidget* parent) override {
        // Declared before the dialog that points to it, so it is destroyed after it.
        QPrinter printer;
        QPrintDialog dialog(&printer, parent);
        dialog.exec();
    }
};

std::unique_ptr<Dialogs>& installed() {
    // Built on first use, so dialogs() has a valid object however early it is called.
    static std::unique_ptr<Dialogs> instance = std::make_unique<ToolkitDialogs>();
    return instance;
}

}  // namespace

Dialogs& dialogs() {
    return *installed();
}

std::unique_ptr<Dialogs> install_dialogs(std::unique_ptr<Dialogs> replacement) {
    if (!replacement) replacement = std::make_unique<ToolkitDialogs>();
    // After the swap, replacement holds the previous dialogs, and their ownership passes to the
    // caller.
    installed().swap(replacement);
    return replacement;
}

}  // namespace app
