// The "Misc" page: the card's trigger repetition rate (preset, written target, activation) and
// its run status.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/changed_picks.h"
#include "app/error_report.h"
#include "app/main_form.h"
#include "app/number_texts.h"
#include "app/qt_text.h"
#include "driver/quorvex_api.h"
#include "ui_main_form.h"

void TMain_Form::connect_misc_page() {
    // Another preset picked: a pick of the preset shown leaves the repetition as it is.
    app::on_changed_pick(ui->Rep_Rate_ComboBox, this, [this] { Rep_Rate_ComboBoxChange(); });
    connect(ui->Set_Rep_Rate_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Set_Rep_Rate_ButtonClick);
    // Checked or unchecked, by the operator or by the preset handler.
    connect(ui->En_Trig_Rate_CheckBox, &QAbstractButton::toggled, this,
            &TMain_Form::En_Trig_Rate_CheckBoxChange);
    connect(ui->Check_if_Running_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Check_if_Running_ButtonClick);
}

void TMain_Form::Rep_Rate_ComboBoxChange() {
    app::guarded([this] { rep_rate_preset(); });
}
void TMain_Form::Set_Rep_Rate_ButtonClick() {
    app::guarded([this] { write_rep_rate_target(); });
}
void TMain_Form::En_Trig_Rate_CheckBoxChange() {
    app::guarded([this] { activate_rep_rate(); });
}
void TMain_Form::Check_if_Running_ButtonClick() {
    app::guarded([this] { check_if_running(); });
}

void TMain_Form::rep_rate_preset() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    // A new rate is written with the repetition off: unchecking switches it off on the card.
    ui->En_Trig_Rate_CheckBox->setChecked(false);
    const auto rate = static_cast<float>(
        app::Parse_Number_Text(ui->Rep_Rate_ComboBox->currentText().toStdString()));
    const auto actual = static_cast<std::uint32_t>(Qvx_Set_TRIG_REP_RATE(card, rate));
    ui->Rep_Rate_Target_Edit->setText(app::qtext(app::rate_text(rate)));
    ui->Rep_Rate_Actual_Edit->setText(app::qtext(app::rate_text(actual)));
}

// The driver refuses a rate outside its range and returns 0; the actual field then reads 0.00.
void TMain_Form::write_rep_rate_target() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    const auto rate =
        static_cast<float>(app::Parse_Number_Text(ui->Rep_Rate_Target_Edit->text().toStdString()));
    const auto actual = static_cast<std::uint32_t>(Qvx_Set_TRIG_REP_RATE(card, rate));
    ui->Rep_Rate_Actual_Edit->setText(app::qtext(app::rate_text(actual)));
}

// The conditions of the page's note (external trigger, loop count 1, output running) are the
// operator's to meet.
void TMain_Form::activate_rep_rate() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    if (ui->En_Trig_Rate_CheckBox->isChecked()) {
        write_rep_rate_target();
        Qvx_EN_TRIG_REP(card, 1);
    } else {
        Qvx_EN_TRIG_REP(card, 0);
    }
}

void TMain_Form::check_if_running() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    ui->Read_Label->setText(app::qtext(app::run_status_text(Qvx_RUN_STATUS(card))));
}
