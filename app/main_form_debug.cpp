// The "  Debug  " page's service controls and the debug marker of the single-segment page. The
// board reset, the multi-segment test and the transfer-rate label belong to their own features.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "app/debug_page.h"
#include "app/dialogs.h"
#include "app/error_report.h"
#include "app/main_form.h"
#include "app/number_texts.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"
#include "ui_main_form.h"

// Wires the debug page's widgets to slots that run their work inside app::guarded(), so an
// exception ends in the program's error handling instead of escaping into Qt. The card actions
// start from selected_card() and leave the driver alone when it returns 0; the printer dialog test
// needs no card. Combo boxes use activated, which reports the operator's picks only, while the
// check box uses toggled, which also reports a change made by code.
void TMain_Form::connect_debug_page() {
    connect(ui->CH1_Win_Adj_ComboBox, &QComboBox::activated, this,
            &TMain_Form::CH1_Win_Adj_ComboBoxChange);
    connect(ui->CH2_Win_Adj_ComboBox, &QComboBox::activated, this,
            &TMain_Form::CH2_Win_Adj_ComboBoxChange);
    connect(ui->Place_MRK2_ComboBox, &QComboBox::activated, this,
            &TMain_Form::Place_MRK2_ComboBoxChange);
    connect(ui->Debug_MKR2_CheckBox, &QAbstractButton::toggled, this,
            &TMain_Form::Debug_MKR2_CheckBoxChange);
    connect(ui->Qvx_SerNum_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Qvx_SerNum_ButtonClick);
    connect(ui->Write_SegCode_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Write_SegCode_BitBtnClick);
    connect(ui->Write_QDR_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Write_QDR_BitBtnClick);
    connect(ui->Printer_Dialog_Test_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Printer_Dialog_Test_ButtonClick);
}

void TMain_Form::CH1_Win_Adj_ComboBoxChange() {
    app::guarded([this] { window_adjust(1, ui->CH1_Win_Adj_ComboBox); });
}
void TMain_Form::CH2_Win_Adj_ComboBoxChange() {
    app::guarded([this] { window_adjust(2, ui->CH2_Win_Adj_ComboBox); });
}
void TMain_Form::Place_MRK2_ComboBoxChange() {
    app::guarded([this] { place_marker2(); });
}
void TMain_Form::Debug_MKR2_CheckBoxChange() {
    app::guarded([this] { debug_marker(); });
}
void TMain_Form::Qvx_SerNum_ButtonClick() {
    app::guarded([this] { board_serial_number(); });
}
void TMain_Form::Write_SegCode_BitBtnClick() {
    app::guarded([this] { write_test_seg_codes(); });
}
void TMain_Form::Write_QDR_BitBtnClick() {
    app::guarded([this] { write_test_qdr(); });
}
void TMain_Form::Printer_Dialog_Test_ButtonClick() {
    app::guarded([this] { app::dialogs().printer_setup(this); });
}

// Two writes of Ctrl_Reg, one per bit of the field, even when only one bit changes. The next
// clock setting writes the field from the calibration table again.
void TMain_Form::window_adjust(int channel, const QComboBox* list) {
    const std::int32_t card = selected_card();
    const int value = list->currentIndex();
    // currentIndex() is -1 when the list has no current entry; the bit tests below would read that
    // as both bits set.
    if (card == 0 || value < 0) return;
    const app::WinAdjBits bits = app::win_adj_bits(channel);
    // The list index is the field's value, taken bit by bit. Index 2 clears the low bit here (2 &
    // 1 is 0) and sets the high bit in the next write (2 & 2 is 2); index 3 sets both.
    Quorvex_Write_Reg(card, qvx::Ctrl_Reg,
                      app::with_bit(qvx::Reg_Shadow(qvx::Ctrl_Reg), bits.low, (value & 1) != 0));
    // The shadow is read again for this write. A value built from the shadow as it stood before
    // the first write would put the old low bit back.
    Quorvex_Write_Reg(card, qvx::Ctrl_Reg,
                      app::with_bit(qvx::Reg_Shadow(qvx::Ctrl_Reg), bits.high, (value & 2) != 0));
}

void TMain_Form::place_marker2() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    // The marker position is the entry's text parsed as a decimal integer, not its index, so
    // changing the list's order does not change what an entry sends.
    Quorvex_Place_MRK2(
        card, app::parse_decimal_integer(ui->Place_MRK2_ComboBox->currentText().toStdString()));
}

void TMain_Form::debug_marker() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    // Ticking and unticking both arrive here, so the state is taken from the box itself and sent
    // as 1 or 0.
    Quorvex_Debug(card, ui->Debug_MKR2_CheckBox->isChecked() ? 1 : 0);
}

void TMain_Form::board_serial_number() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    // The cast to unsigned keeps a number with its top bit set from showing as negative:
    // 0xFFFFFFFF reads 4294967295, not -1.
    ui->Qvx_SerNum_Label->setText(QString::number(static_cast<std::uint32_t>(Qvx_SerNum(card))));
}

void TMain_Form::write_test_seg_codes() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    const auto codes = app::test_seg_codes();
    // The words come from app::test_seg_codes(), so the operator's waveform settings play no part
    // in this write.
    Quorvex_WriteSegCode(card, codes.data(), app::kTestSegCodeLast);
}

void TMain_Form::write_test_qdr() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    const auto words = app::test_qdr_words();
    Quorvex_Write_QDR(card, words.data(), app::kTestQdrCount, 0, 0);
}
