// Start-up of the window: the two operating modes, the board reset sequence with the adaptation
// to the card model, the card selector and the hidden pages.
#include <QComboBox>
#include <QFontMetrics>

#include "app/app_error.h"
#include "app/board_reset.h"
#include "app/diag_lines.h"
#include "app/error_report.h"
#include "app/first_contact.h"
#include "app/main_form.h"
#include "app/program_identity.h"
#include "app/qt_text.h"
#include "app/running_flags.h"
#include "cards/card_startup.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"
#include "ui_main_form.h"

using app::qtext;

void TMain_Form::FormShow() {
    app::guarded([this] { form_show(); });
}

void TMain_Form::Reset_Board_BitBtnClick() {
    if (starting_up_) return;  // the cards are being started already
    app::guarded([this] { board_reset(); });
}

void TMain_Form::Board_Number_ComboBoxChange() {
    app::guarded([this] { select_card(); });
}

void TMain_Form::form_show() {
    // The path is UTF-8 text, unlike the 8-bit texts of the cards.
    const std::string path = program_path_.toStdString();
    Program_File_Name = QString::fromStdString(app::program_file_name(path));
    setWindowTitle(QString::fromStdString(app::window_caption(path)));
    if (!app::looks_for_cards(Program_File_Name.toStdString())) return;

    SetCardName("quorvex");
    if (!app::command_mode(static_cast<int>(arguments_.size()))) {
        ui->Quorvex_Label->setText(ui->Quorvex_Label->text() + QStringLiteral(" (64-bit)"));
        memo_clear();
        Num_Cards = Quorvex_GetNumCards();
        // Which way to the bridges is live: the vendor library or libftdi1.
        const std::string usb = qvx::usb_backend_line();
        if (!usb.empty()) memo_add(usb);
        if (Num_Cards > 0) {
            enable_selector_at_first_card();
            board_reset();
        } else {
            memo_blank();
            memo_add(app::kNoCardsAtStart);
            // Tells a user on a new PC which library is missing.
            const std::string why = qvx::usb_diagnostic();
            if (!why.empty()) memo_add(why);
            for (const std::string& line : app::no_card_hints(app::usb_host())) memo_add(line);
        }
        app::create_flag(app::kGuiRunningFlag);
        return;
    }

    // Command mode: the flag file's lock is this program's for its life. A flag file that a live
    // program holds leaves the cards to that program; one left over by a program that is gone is
    // taken over.
    if (command_flag_.outcome() == qvx::cmd::FlagLock::Outcome::None) take_command_flag();
    if (command_flag_.refused()) {
        memo_add(
            qvx::cmd::refusal_line("quorvex", command_flag_, std::string(app::kCmdRunningFlag)));
    } else {
        memo_clear();
        if (command_flag_.outcome() == qvx::cmd::FlagLock::Outcome::LeftOver) {
            memo_add(qvx::cmd::left_over_line(std::string(app::kCmdRunningFlag)));
        }
        Num_Cards = Quorvex_GetNumCards();
        if (Num_Cards > 0) {
            enable_selector_at_first_card();
            board_reset();
        }
    }
    hide();
    CMD_Timer.start();
    TrayIcon1.show();
    start_listening();
}

bool TMain_Form::take_command_flag() {
    if (!app::command_mode(static_cast<int>(arguments_.size())) ||
        !app::looks_for_cards(app::program_file_name(program_path_.toStdString()))) {
        return true;
    }
    command_flag_ = qvx::cmd::FlagLock(std::string(app::kCmdRunningFlag));
    return !command_flag_.refused();
}

std::string TMain_Form::command_flag_refusal() const {
    return qvx::cmd::refusal_line("quorvex", command_flag_, std::string(app::kCmdRunningFlag));
}

void TMain_Form::board_reset() {
    clear_if_asked();
    Num_Cards = Quorvex_GetNumCards();
    if (Num_Cards < 1) {
        ui->Board_Number_ComboBox->setEnabled(false);
        ui->Board_Number_ComboBox->setCurrentIndex(0);
        ui->SN_Detail_Label->setText(qtext(app::kNoSerialAvailable));
        ui->SN_Detail_Label->setToolTip(QString());
        memo_blank();
        memo_add(app::kNoCardsInReset);
    } else {
        enable_selector_at_first_card();
        list_cards();
        open_driver();
        // The model of the card the open step addresses, whether that open succeeded now or the
        // card was already open from an earlier reset.
        adapt_to_model(qvx::Is_Thrx_Card(selected_card()));
    }
    if (selected_card() == 0) return;
    memo_blank();
    initialise_cards();
}

void TMain_Form::adapt_to_model(bool thrx) {
    const app::ModelSettings& model = app::model_settings(thrx);
    ui->Quorvex_Label->setText(qtext(model.header));
    ui->Set_D2A_Clock_GroupBox->setTitle(qtext(model.clock_group_caption));

    QComboBox* selector = ui->Board_Number_ComboBox;
    const auto items = app::selector_items(thrx);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (i < selector->count()) {
            selector->setItemText(i, qtext(items[i]));
        } else {
            selector->addItem(qtext(items[i]));
        }
    }

    QComboBox* presets = ui->Clock_Rate_ComboBox;
    const int stale = app::presets_to_remove(thrx, presets->itemText(0).toLatin1().toStdString());
    for (int i = 0; i < stale; ++i) presets->removeItem(0);
    const auto front = app::presets_to_insert(thrx, presets->itemText(0).toLatin1().toStdString());
    for (int i = 0; i < static_cast<int>(front.size()); ++i)
        presets->insertItem(i, qtext(front[i]));

    ui->CH_2_RadioButton->setEnabled(model.channel2_enabled);
    ui->CH_2_RadioButton1->setEnabled(model.channel2_enabled);
    if (!model.channel2_enabled) ui->CH2_RadioButton->setEnabled(false);

    const std::int32_t serial = app::board_serial_number(Card_Description);
    ui->PWR_DWN_BitBtn->setEnabled(app::power_down_enabled(thrx, serial));

    if (model.clock_texts) {
        ui->Clock_Rate_Target_Edit->setText(qtext(*model.clock_texts));
        ui->Clock_Rate_Actual_Edit->setText(qtext(*model.clock_texts));
    }
}

// The cards start on a thread of their own (all cards at once there), so that the window keeps
// responding during their reset waits; the result lines and the window's adaptation follow on
// this thread, in card order, when every card is done.
void TMain_Form::initialise_cards() {
    const std::int32_t count = Num_Cards;
    const std::int32_t debug_marker = ui->Debug_MKR2_CheckBox->isChecked() ? 1 : 0;
    if (count < 1) return;
    wait_for_card_startup();
    starting_up_ = true;
    startup_thread_ = std::jthread([this, count, debug_marker] {
        auto cards = qvx::cards::start_cards(count, debug_marker);
        QMetaObject::invokeMethod(
            this, [this, cards = std::move(cards)] { app::guarded([&] { cards_started(cards); }); },
            Qt::QueuedConnection);
    });
}

void TMain_Form::cards_started(const std::vector<qvx::cards::CardStartup>& cards) {
    starting_up_ = false;
    qvx::cards::CardInitHooks hooks;
    hooks.line = [this](std::string_view line) { memo_add(line); };
    hooks.clocked = [this](bool thrx) {
        ui->Clock_Rate_ComboBox->setCurrentIndex(app::model_settings(thrx).preset_index);
    };
    hooks.calibration_missing = [this] { ui->Calibration_Error_Label->setVisible(true); };
    qvx::cards::report_started_cards(cards, hooks);
    emit startupFinished();
}

void TMain_Form::wait_for_card_startup() {
    if (startup_thread_.joinable()) startup_thread_.join();
}

void TMain_Form::select_card() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    const std::int32_t count = Quorvex_GetNumCards();
    FT_Device_Info_Node details{};
    if (Quorvex_GetCardDetails(card, &details) != 0) {
        ui->SN_Detail_Label->setText(qtext(app::kNoBoardFound));
        ui->SN_Detail_Label->setToolTip(QString());
        return;
    }
    memo_add(app::detected_line(card, details));
    const bool found = count >= 1 && card <= count;
    if (found) {
        show_serial_label(details);
    } else {
        ui->SN_Detail_Label->setText(qtext(app::kNoBoardFound));
        ui->SN_Detail_Label->setToolTip(QString());
    }
    Card_Description = app::description_text(details);
}

void TMain_Form::USB_Diag_PanelClick() {
    QTabWidget* pages = ui->PageControl1;
    const int diagnostics = pages->indexOf(ui->USB_Diag_TabSheet);
    const int debug = pages->indexOf(ui->Debug_TabSheet);
    const bool show = !pages->isTabVisible(diagnostics);
    pages->setTabVisible(diagnostics, show);
    pages->setTabVisible(debug, show);
    ui->Test_ComboBox->setVisible(show);
}

void TMain_Form::show_serial_label(const FT_Device_Info_Node& details) {
    QLabel* label = ui->SN_Detail_Label;
    label->ensurePolished();  // the style sheet's font
    const QFontMetrics metrics(label->font());
    const app::TextWidth width_of = [&metrics](std::string_view text) {
        return metrics.horizontalAdvance(qtext(text));
    };
    label->setText(
        qtext(app::fitted_serial_label(details, width_of, label->contentsRect().width())));
    label->setToolTip(qtext(app::serial_label_text(details)));
}
