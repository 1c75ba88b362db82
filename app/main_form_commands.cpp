// The command file: script mode on the single-segment page and the 1 ms poll of "qvx_cmd.txt"
// that script mode and the command mode share.
#include <QCheckBox>
#include <QPushButton>

#include "app/error_report.h"
#include "app/main_form.h"
#include "ui_main_form.h"

void TMain_Form::connect_command_handlers() {
    connect(&CMD_Timer, &QTimer::timeout, this, &TMain_Form::CMD_TimerTimer);
    connect(ui->Script_CheckBox, &QCheckBox::toggled, this, &TMain_Form::Script_CheckBoxChange);
    connect(ui->Run_Script_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Run_Script_BitBtnClick);
}

void TMain_Form::CMD_TimerTimer() {
    app::guarded([this] { command_timer_tick(); });
}

void TMain_Form::Script_CheckBoxChange() {
    app::guarded([this] {
        const bool on = ui->Script_CheckBox->isChecked();
        if (on) {
            CMD_Timer.start();
        } else {
            CMD_Timer.stop();
        }
        ui->Run_Script_BitBtn->setEnabled(on);
    });
}

void TMain_Form::Run_Script_BitBtnClick() {
    // A missing "test.txt" or a failed copy is not reported.
    app::guarded([] { qvx::cmd::copy_example_script(); });
}

void TMain_Form::command_timer_tick() {
    if (starting_up_) return;  // a command file waits for the cards' start-up
    const auto result = command_poller_.tick();
    if (!result) return;
    if (result->file_error) report_after_tick(*result->file_error);
    // A failed driver call ends nothing: one memo line each, no message box.
    for (const auto& report : result->outcome.driver_errors) {
        memo_add(command_poller_.path() + ":" + std::to_string(report.line) + ": " +
                 report.message);
    }
    if (result->outcome.unload) {
        close();  // as the title bar closes the window: cards closed, flag files removed
        return;
    }
    if (result->outcome.error) report_after_tick(result->outcome.error->message);
}

void TMain_Form::report_after_tick(const std::string& text) {
    // The message box opens once the tick has returned: a timer does not fire again while its own
    // tick is still on the stack, and the poll must go on while the box is open.
    QMetaObject::invokeMethod(
        this, [text = QString::fromStdString(text)] { app::error_report().show(text); },
        Qt::QueuedConnection);
}
