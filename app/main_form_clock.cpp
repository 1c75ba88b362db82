// Clock controls of the single-segment page: the preset and custom sample clock, the glitch test
// that steps it through a grid, the clock reference and the card's power. Every clock setting
// follows the stop-and-restart convention.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/changed_picks.h"
#include "app/clock_texts.h"
#include "app/error_report.h"
#include "app/main_form.h"
#include "app/number_texts.h"
#include "app/qt_text.h"
#include "app/text_colour.h"
#include "driver/quorvex_api.h"
#include "ui_main_form.h"

namespace {

const QString kPoweredCaption = QStringLiteral("PWR_DWN");
const QString kPoweredDownCaption = QStringLiteral("PWR_UP");

}  // namespace

void TMain_Form::connect_clock_controls() {
    connect(ui->Set_Clock_Rate_Button, &QAbstractButton::clicked, this,
            [this] { Set_Clock_Rate_ButtonClick(ui->Set_Clock_Rate_Button); });
    // The operator's pick of another preset only: the board reset selects presets without setting
    // a clock here, and a pick of the preset shown leaves the running output alone.
    app::on_changed_pick(ui->Clock_Rate_ComboBox, this,
                         [this] { Set_Clock_Rate_ButtonClick(ui->Clock_Rate_ComboBox); });
    // The glitch-test list: a picked step, or a typed one ended with Enter. One Enter can reach
    // the list by several ways (line edit, completer, list); the step runs once per event.
    const auto step_committed = [this] {
        if (glitch_step_taken_) return;
        glitch_step_taken_ = true;
        QTimer::singleShot(0, this, [this] { glitch_step_taken_ = false; });
        Test_ComboBoxChange();
    };
    connect(ui->Test_ComboBox, &QComboBox::activated, this, step_committed);
    connect(ui->Test_ComboBox->lineEdit(), &QLineEdit::returnPressed, this, step_committed);
    // One switch notifies both reference buttons; the card is set once, for the button that
    // became checked.
    for (QRadioButton* reference :
         {ui->Int_50MHz_Clock_RadioButton, ui->Ext_10MHz_Clock_RadioButton}) {
        connect(reference, &QAbstractButton::toggled, this, [this](bool checked) {
            if (checked) Ext_10MHz_Clock_RadioButtonChange();
        });
    }
    connect(ui->PWR_DWN_BitBtn, &QAbstractButton::clicked, this, &TMain_Form::PWR_DWN_BitBtnClick);
}

void TMain_Form::Set_Clock_Rate_ButtonClick(const QObject* cause) {
    app::guarded([this, cause] { set_clock_rate(cause); });
}
void TMain_Form::Test_ComboBoxChange() {
    app::guarded([this] { glitch_test(); });
}
void TMain_Form::Ext_10MHz_Clock_RadioButtonChange() {
    app::guarded([this] { reference_clock(); });
}
void TMain_Form::PWR_DWN_BitBtnClick() {
    app::guarded([this] { power_button(); });
}

void TMain_Form::set_clock_rate(const QObject* cause) {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    Stop_And_Restart([&] {
        // The blue labels mark the field the clock value comes from.
        const bool custom = cause == ui->Set_Clock_Rate_Button;
        app::set_text_colour(ui->Preset_Label, custom ? app::kTeal : app::kBlue);
        app::set_text_colour(ui->Custom_Label, custom ? app::kBlue : app::kTeal);
        app::set_text_colour(ui->Target_Label, app::kBlue);
        app::set_text_colour(ui->Actual_Label, app::kBlue);
        if (!custom) ui->Clock_Rate_Target_Edit->setText(ui->Clock_Rate_ComboBox->currentText());

        const double rate = app::parse_clock_text(ui->Clock_Rate_Target_Edit->text().toStdString());
        if (app::clock_rate_in_range(rate)) {
            const double actual = Quorvex_SetClkRate(card, rate);
            ui->Clock_Rate_Actual_Edit->setText(app::qtext(app::actual_rate_text(actual)));
        }
        return AfterWork::Restart;
    });
}

void TMain_Form::glitch_test() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    Stop_And_Restart([&] {
        const std::int32_t step =
            app::parse_decimal_integer(ui->Test_ComboBox->currentText().toStdString());
        if (const auto target = app::glitch_target_text(step)) {
            ui->Clock_Rate_Target_Edit->setText(app::qtext(*target));
        }
        set_clock_rate(ui->Set_Clock_Rate_Button);
        return AfterWork::Restart;
    });
}

void TMain_Form::reference_clock() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    // The switch re-initialises the card: a running output is stopped before and started after.
    Stop_And_Restart([&] {
        // Which button is checked, not which one changed: both notifications of a switch agree.
        Quorvex_Ext10MHz(card, ui->Ext_10MHz_Clock_RadioButton->isChecked() ? 1 : 0);
        // The reference change re-initialised the card and its synthesiser: set the clock anew.
        set_clock_rate(ui->Ext_10MHz_Clock_RadioButton);
        return AfterWork::Restart;
    });
}

void TMain_Form::power_button() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    if (ui->PWR_DWN_BitBtn->text() == kPoweredCaption) {
        app::set_caption(ui->PWR_DWN_BitBtn, kPoweredDownCaption, app::kRed);
        Quorvex_PWR_DWN(card);
        return;
    }
    app::set_caption(ui->PWR_DWN_BitBtn, kPoweredCaption, app::kPurple);
    // Powering up initialises the card: a running output is stopped before and started after.
    Stop_And_Restart([&] {
        Quorvex_Initialize(card);
        set_clock_rate(ui->PWR_DWN_BitBtn);
        return AfterWork::Restart;
    });
}
