// The "Create WaveForm" and "Load WaveForm From File" groups of the single-segment page: Make WFM
// synthesises a test waveform, Load File downloads a waveform text file; both download it as a
// single segment through the stop-and-restart convention and show the transfer rate on the debug
// page.
#include <QButtonGroup>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "app/app_error.h"
#include "app/busy_caption.h"
#include "app/dialogs.h"
#include "app/error_report.h"
#include "app/main_form.h"
#include "app/text_colour.h"
#include "app/tick_count.h"
#include "app/transfer_rate.h"
#include "cards/download_calls.h"
#include "driver/quorvex_api.h"
#include "ui_main_form.h"
#include "waveforms/float_text.h"
#include "waveforms/wave_synth.h"
#include "waveforms/wave_text.h"

namespace {

// Index of the checked button of a radio group whose buttons are named <group>_0, <group>_1, ...
int checked_index(const QObject* form, const char* group, int count) {
    for (int i = 0; i < count; ++i) {
        const auto* button = form->findChild<QRadioButton*>(QString::fromLatin1(group) +
                                                            QLatin1Char('_') + QString::number(i));
        if (button != nullptr && button->isChecked()) return i;
    }
    return 0;
}

// A control's text read as an integer of the application's notation.
std::int32_t integer_of(const QString& text) {
    return qvx::waves::integer_of_text(text.toStdString());
}

}  // namespace

void TMain_Form::connect_waveform_controls() {
    // The radio groups of the two groups as exclusive button groups: the toolkit's automatic
    // exclusivity reaches into nested group boxes, so the type and frequency choices and the
    // channel buttons of the "Create WaveForm" group would otherwise take each other's checks.
    const auto group = [this](std::initializer_list<QAbstractButton*> buttons) {
        auto* exclusive = new QButtonGroup(this);
        int id = 0;
        for (QAbstractButton* button : buttons) exclusive->addButton(button, id++);
    };
    group({ui->Type_WFM_RadioGroup_0, ui->Type_WFM_RadioGroup_1, ui->Type_WFM_RadioGroup_2,
           ui->Type_WFM_RadioGroup_3});
    group({ui->Freq_WFM_RadioGroup_0, ui->Freq_WFM_RadioGroup_1, ui->Freq_WFM_RadioGroup_2,
           ui->Freq_WFM_RadioGroup_3, ui->Freq_WFM_RadioGroup_4, ui->Freq_WFM_RadioGroup_5});
    group({ui->CH_1_RadioButton1, ui->CH_2_RadioButton1});
    group({ui->CH_1_RadioButton, ui->CH_2_RadioButton});

    connect(ui->Make_WFM_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Make_WFM_BitBtnClick);
    connect(ui->Load_WFM_File_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Load_WFM_File_BitBtnClick);
}

void TMain_Form::Make_WFM_BitBtnClick() {
    app::guarded([this] { make_wfm(); });
}

void TMain_Form::Load_WFM_File_BitBtnClick() {
    app::guarded([this] { load_wfm_file(); });
}

void TMain_Form::make_wfm() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    const app::BusyCaption busy(ui->Make_WFM_BitBtn, QStringLiteral("Make WFM"), app::kGreen);
    Stop_And_Restart([&] {
        qvx::waves::WaveRequest request;
        request.shape =
            static_cast<qvx::waves::WaveShape>(checked_index(this, "Type_WFM_RadioGroup", 4));
        request.divisor =
            qvx::waves::divisor_of_index(checked_index(this, "Freq_WFM_RadioGroup", 8));
        request.size =
            qvx::waves::memory_size_of_item(ui->Memomry_Size_ComboBox->currentText().toStdString());
        // The factor is read on every click; it is applied, and must then give a period, only
        // when Freq_Div is checked.
        const long double factor =
            qvx::waves::float_of_text(ui->Freq_Div_Edit->text().toStdString());
        if (ui->Freq_Div_CheckBox->isChecked()) request.freq_div = factor;
        const std::vector<std::uint16_t> samples = qvx::waves::make_waveform(request);
        const std::int32_t channel = ui->CH_1_RadioButton1->isChecked() ? 1 : 2;
        download_single_segment(card, channel, samples, 2047, 2047);
        return AfterWork::Restart;
    });
}

void TMain_Form::load_wfm_file() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    Quorvex_SelExtTrig(card, ui->Ext_Trigger_RadioButton->isChecked() ? 1 : 0);
    const app::BusyCaption busy(ui->Load_WFM_File_BitBtn, QStringLiteral("Load File"), app::kGreen);
    Stop_And_Restart([&] {
        const std::optional<QString> path =
            app::dialogs().open_file_name(this, app::kTextFileFilter);
        if (!path) return AfterWork::StayStopped;
        // Room for the longest file the button accepts, for this click only.
        constexpr std::size_t kRoom = qvx::waves::kLoadFileLimits.max_lines;
        const auto samples = std::make_unique_for_overwrite<std::uint16_t[]>(kRoom);
        const qvx::waves::ReadResult read = qvx::waves::read_wave_file(
            QFile::encodeName(*path).toStdString(), qvx::waves::kLoadFileLimits,
            std::span(samples.get(), kRoom));
        if (read.outcome == qvx::waves::ReadOutcome::LineCountRefused) {
            return AfterWork::StayStopped;  // a file of another length is ignored
        }
        if (!read.ok()) throw app::AppError(read.message);
        const std::int32_t channel = ui->CH_1_RadioButton->isChecked() ? 1 : 2;
        const auto start_pad =
            static_cast<std::int32_t>(integer_of(ui->Beg_Pad_Value_ComboBox->currentText()));
        const auto end_pad =
            static_cast<std::int32_t>(integer_of(ui->End_Pad_Value_ComboBox->currentText()));
        download_single_segment(card, channel, std::span(samples.get(), read.samples), start_pad,
                                end_pad);
        return AfterWork::Restart;
    });
}

void TMain_Form::download_single_segment(std::int32_t card, std::int32_t channel,
                                         std::span<const std::uint16_t> samples,
                                         std::int32_t start_pad, std::int32_t end_pad) {
    const auto loops =
        static_cast<std::uint32_t>(integer_of(ui->Loop_Count_ComboBox->currentText()));
    const std::uint32_t start = app::tick_count_ms();
    const std::int32_t status = qvx::cards::send_single_segment(
        static_cast<std::uint32_t>(card), channel, samples, loops, start_pad, end_pad, 1);
    const std::uint32_t elapsed = app::elapsed_ms(start, app::tick_count_ms());
    ui->Temp_Label->setText(
        QString::fromStdString(app::transfer_rate_text(samples.size(), elapsed, status)));
}
