// Shutdown: the Close button, the tray icon's double click and the closing of the window.
#include "app/error_report.h"
#include "app/main_form.h"
#include "app/running_flags.h"
#include "commands/card_startup.h"

void TMain_Form::Close_BitBtnClick() {
    app::guarded([this] {
        hide();
        close_all_cards();
        save_segment_table();
        close();
    });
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
    app::remove_flag(app::kCmdRunningFlag);
}

void TMain_Form::close_all_cards() {
    qvx::cmd::close_all_cards();
}
