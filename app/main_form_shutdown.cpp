// Shutdown: the Close button, the tray icon's double click and the closing of the window.
#include "app/app_error.h"
#include "app/error_report.h"
#include "app/main_form.h"
#include "app/running_flags.h"
#include "cards/card_startup.h"

// The program ends as the button promises even when the table cannot be saved: the save error is
// reported, then the window closes (cards closed, flag files removed).
void TMain_Form::Close_BitBtnClick() {
    app::guarded([this] {
        hide();
        close_all_cards();
    });
    app::guarded([this] { save_segment_table(); });
    close();
}

void TMain_Form::TrayIcon1DblClick() {
    app::guarded([this] { close(); });
}

void TMain_Form::FormClose() {
    app::guarded([this] { form_close(); });
}

void TMain_Form::form_close() {
    hide();
    stop_listening();   // no message runs after the cards are closed
    close_all_cards();  // a card closed already reports an error status, which is of no matter
    app::remove_flag(app::kGuiRunningFlag);
    // Only the command-mode flag file this program holds goes.
    if (const std::string error = command_flag_.release(); !error.empty()) {
        throw app::AppError("Unable to delete file \"" + std::string(app::kCmdRunningFlag) +
                            "\": " + error);
    }
}

void TMain_Form::close_all_cards() {
    wait_for_card_startup();  // no card is opened again after it was closed
    qvx::cards::close_all_cards();
}
