// Run controls: the run button (shared by the single- and multi-segment pages), the soft trigger,
// the timed trigger and the trigger-mode choices, and the stop-and-restart convention that every
// handler reconfiguring a running card follows.
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "app/error_report.h"
#include "app/main_form.h"
#include "app/text_colour.h"
#include "app/trigger_mode.h"
#include "driver/quorvex_api.h"
#include "ui_main_form.h"

namespace {

const QString kRunCaption = QStringLiteral("RUN");
const QString kStopCaption = QStringLiteral("STOP");

}  // namespace

void TMain_Form::connect_run_controls() {
    for (QPushButton* run : {ui->RUN_BitBtn, ui->RUN_BitBtn1}) {
        connect(run, &QAbstractButton::clicked, this, &TMain_Form::RUN_BitBtnClick);
    }
    for (QPushButton* trigger : {ui->Trigger_BitBtn, ui->Trigger_BitBtn1}) {
        connect(trigger, &QAbstractButton::clicked, this, &TMain_Form::Trigger_BitBtnClick);
    }
    connect(&Timer1, &QTimer::timeout, this, &TMain_Form::Timer1Timer);
    Trig_Wait_Timer.setObjectName(QStringLiteral("Trig_Wait_Timer"));
    Trig_Wait_Timer.setSingleShot(true);
    connect(&Trig_Wait_Timer, &QTimer::timeout, this,
            [this] { app::guarded([this] { timed_trigger_fire(); }); });

    // A switch notifies both radio buttons; each handler acts for its own button when checked.
    connect(ui->Auto_Start_RadioButton, &QAbstractButton::toggled, this,
            &TMain_Form::Auto_Start_RadioButtonChange);
    connect(ui->Ext_Trigger_RadioButton, &QAbstractButton::toggled, this,
            &TMain_Form::Ext_Trigger_RadioButtonChange);
    connect(ui->Timed_Trigger_RadioButton, &QAbstractButton::toggled, this,
            &TMain_Form::Timed_Trigger_RadioButtonChange);
    // The operator's pick only; the rules' own selections do not come back here.
    connect(ui->Loop_Count_ComboBox, &QComboBox::activated, this,
            &TMain_Form::Loop_Count_ComboBoxChange);
}

void TMain_Form::RUN_BitBtnClick() {
    app::guarded([this] { run_button(); });
}
void TMain_Form::Trigger_BitBtnClick() {
    app::guarded([this] { soft_trigger(); });
}
void TMain_Form::Timer1Timer() {
    app::guarded([this] { timed_trigger_wait(); });
}
void TMain_Form::Auto_Start_RadioButtonChange() {
    app::guarded([this] { trigger_mode_selected(ui->Auto_Start_RadioButton); });
}
void TMain_Form::Ext_Trigger_RadioButtonChange() {
    app::guarded([this] { trigger_mode_selected(ui->Ext_Trigger_RadioButton); });
}
void TMain_Form::Timed_Trigger_RadioButtonChange() {
    app::guarded([this] { trigger_mode_selected(ui->Timed_Trigger_RadioButton); });
}
void TMain_Form::Loop_Count_ComboBoxChange() {
    app::guarded([this] { loop_count_picked(); });
}

bool TMain_Form::output_stopped() const {
    return ui->RUN_BitBtn->text() == kRunCaption;
}

app::TriggerMode TMain_Form::trigger_mode() const {
    if (ui->Timed_Trigger_RadioButton->isChecked()) return app::TriggerMode::Timed;
    if (ui->Auto_Start_RadioButton->isChecked()) return app::TriggerMode::AutoStart;
    return app::TriggerMode::External;
}

void TMain_Form::Stop_And_Restart(const std::function<AfterWork()>& work) {
    const bool stop_first = ui->RUN_BitBtn->text() == kStopCaption;
    if (stop_first) run_button();
    // An exception leaves the output stopped and goes on to the handler's error report.
    const AfterWork after = work();
    if (stop_first && after == AfterWork::Restart) run_button();
}

void TMain_Form::run_button() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    const app::RunAction action = app::run_action(trigger_mode(), output_stopped());
    Quorvex_SelExtTrig(card, action.external_source ? 1 : 0);
    const QString caption = action.start ? kStopCaption : kRunCaption;
    const char* colour = action.start ? app::kRed : app::kGreen;
    for (QPushButton* run : {ui->RUN_BitBtn, ui->RUN_BitBtn1}) {
        app::set_caption(run, caption, colour);
    }
    if (action.start) {
        Quorvex_Run(card, action.auto_trigger ? 1 : 0);
        if (action.timed_trigger) {
            Timer1.start();
        } else {
            Timer1.stop();
            Trig_Wait_Timer.stop();
        }
        return;
    }
    // The timed trigger ends before the output stops: no soft trigger reaches the card after.
    Timer1.stop();
    Trig_Wait_Timer.stop();
    Quorvex_Stop(card);
}

void TMain_Form::soft_trigger() {
    const std::int32_t card = selected_card();
    if (card != 0) Quorvex_SoftTrigger(card);
}

// Each tick of Timer1 starts the wait before the next soft trigger; the wait runs on its own
// timer, so the window keeps handling events (a STOP click among them) meanwhile.
void TMain_Form::timed_trigger_wait() {
    if (selected_card() == 0 || Trig_Wait_Timer.isActive()) return;
    const int wait_ms = ui->Trig_Time_ComboBox->currentText().toInt();
    Trig_Wait_Timer.start(wait_ms);
}

// The end of the wait: one soft trigger to the card selected now, then the next tick of Timer1
// one interval later, so that the period is the chosen time plus the tick.
void TMain_Form::timed_trigger_fire() {
    if (!Timer1.isActive()) return;  // stopped while waiting
    const std::int32_t card = selected_card();
    if (card == 0) return;
    Quorvex_SoftTrigger(card);
    Timer1.start();
}

void TMain_Form::trigger_mode_selected(const QAbstractButton* button) {
    if (!button->isChecked()) return;  // the notification of the button that was left
    const app::TriggerMode mode = trigger_mode();
    ui->Trig_Time_ComboBox->setEnabled(app::trig_time_enabled(mode));
    QComboBox* loops = ui->Loop_Count_ComboBox;
    loops->setCurrentIndex(app::loop_index_after_mode_selected(mode, loops->currentIndex()));
}

void TMain_Form::loop_count_picked() {
    QComboBox* loops = ui->Loop_Count_ComboBox;
    loops->setCurrentIndex(app::loop_index_after_pick(trigger_mode(), loops->currentIndex()));
}
