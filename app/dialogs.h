// File, save, confirmation and printer dialogs of the window. The product shows the toolkit's modal
// dialogs; tests install answers so that they never block on a modal window.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace app {

// Filter of the file-open dialog: text files.
inline constexpr const char* kTextFileFilter = "*.txt (*.txt)";
// Filter of the segment table's save dialog and of the open dialog after a table was loaded:
// text files, with either case of the extension.
inline constexpr const char* kTextFilesFilter = "Text files (*.txt *.TXT)";

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // File to open (the window's OpenDialog1); nullopt when cancelled.
    virtual std::optional<QString> open_file_name(QWidget* parent, const QString& filter) = 0;
    // File to save to (the window's SaveDialog1); nullopt when cancelled.
    virtual std::optional<QString> save_file_name(QWidget* parent, const QString& filter) = 0;
    // True when the operator confirms the question.
    virtual bool confirm(QWidget* parent, const QString& question) = 0;
    // The same with a title on the box (Yes and No buttons); answers as confirm() unless a
    // replacement overrides it.
    virtual bool approve(QWidget* parent, const QString& /*title*/, const QString& question) {
        return confirm(parent, question);
    }
    // A plain message box with an OK button. Replacements that do not care ignore it.
    virtual void message(QWidget* /*parent*/, const QString& /*text*/) {}
    // The printer setup dialog, shown modally; nothing is printed. Dialogs installed by tests
    // show nothing unless they override it.
    virtual void printer_setup(QWidget* parent) { (void)parent; }
};

// The dialogs in use: the toolkit's unless others were installed.
Dialogs& dialogs();

// Installs dialogs and returns the ones they replace; nullptr brings the toolkit's back.
std::unique_ptr<Dialogs> install_dialogs(std::unique_ptr<Dialogs> replacement);

}  // namespace app
