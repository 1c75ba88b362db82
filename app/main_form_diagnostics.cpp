// The card diagnostics page: every command writes its results as lines into the memo.
#include <QComboBox>

#include "app/diag_lines.h"
#include "app/error_report.h"
#include "app/first_contact.h"
#include "app/hex_value.h"
#include "app/main_form.h"
#include "app/qt_text.h"
#include "app/tick_count.h"
#include "cards/driver_status.h"
#include "driver/accessors.h"
#include "driver/quorvex_api.h"
#include "ui_main_form.h"

// Runs the driver's service commands for the selected card and reports them as text in the memo.
// Each button slot passes one command to app::guarded(); the commands other than the plain clear
// begin with clear_if_asked(), ahead of their card checks. The driver's status is mostly handed to
// a line builder in app/, which words the result, and 0 means success throughout. Listing the
// cards or their details also makes a first selection when none exists, which the other commands
// then use.
void TMain_Form::List_Cards_ButtonClick() {
    app::guarded([this] { list_cards(); });
}
void TMain_Form::List_Card_Detail_ButtonClick() {
    app::guarded([this] { list_card_detail(); });
}
void TMain_Form::Open_Driver_ButtonClick() {
    app::guarded([this] { open_driver(); });
}
void TMain_Form::Close_Driver_ButtonClick() {
    app::guarded([this] { close_driver(); });
}
void TMain_Form::Reset_FPGA_ButtonClick() {
    app::guarded([this] { reset_fpga(); });
}
void TMain_Form::WR_ButtonClick() {
    app::guarded([this] { write_register(); });
}
void TMain_Form::Read_Regs_ButtonClick() {
    app::guarded([this] { read_registers(); });
}
void TMain_Form::FIFO_Status_ButtonClick() {
    app::guarded([this] { fifo_status(); });
}
void TMain_Form::Clear_Screen_ButtonClick() {
    app::guarded([this] { memo_clear(); });
}

void TMain_Form::list_cards() {
    clear_if_asked();
    const std::int32_t count = Quorvex_GetNumCards();
    memo_blank();
    // A negative count takes this path as well as zero, and the hints that follow depend on the
    // host system.
    if (count < 1) {
        memo_add(app::kNoCardsListed);
        for (const std::string& line : app::no_card_hints(app::usb_host())) memo_add(line);
        return;
    }
    // Only an empty selection is filled in; a card the operator has already chosen stays selected
    // when the list is refreshed.
    if (selected_card() == 0) enable_selector_at_first_card();
    for (std::int32_t card = 1; card <= count; ++card) {
        // Declared inside the loop and zeroed, so no text from the previous card can remain in
        // this one's details.
        FT_Device_Info_Node details{};
        // A card whose details cannot be read gets no line, and the listing goes on with the next
        // one.
        if (Quorvex_GetCardDetails(card, &details) != 0) continue;
        memo_add(app::detected_line(card, details));
        // The serial label follows card 1 whichever card is selected, whereas Card_Description is
        // overwritten on each pass and ends with the last card that was read. With three readable
        // cards that is card 3.
        if (card == 1) {
            show_serial_label(details);
        }
        Card_Description = app::description_text(details);
    }
}

void TMain_Form::list_card_detail() {
    clear_if_asked();
    if (Quorvex_GetNumCards() < 1) return;
    memo_blank();
    if (selected_card() == 0) enable_selector_at_first_card();
    // Read only after the step above, which may just have changed the selection from 0 to the
    // first card.
    const std::int32_t card = selected_card();
    FT_Device_Info_Node details{};
    if (Quorvex_GetCardDetails(card, &details) != 0) {
        memo_add(app::details_failed_line(card));
        return;
    }
    for (const std::string& line : app::detail_lines(card, details)) memo_add(line);
}

void TMain_Form::open_driver() {
    clear_if_asked();
    const std::int32_t card = selected_card();
    if (card == 0) return;
    memo_blank();
    // The clock starts right before the driver call and is read again while the line is built, so
    // the time shown covers the open itself and not the memo work.
    const std::uint32_t start = app::tick_count_ms();
    const std::int32_t status = Quorvex_Open(card);
    memo_add(app::open_line(card, status, app::elapsed_ms(start, app::tick_count_ms())));
    // Everything below explains a failure; a successful open needs only the line already written.
    if (status == 0) return;
    // A card this program holds open already answers its status request.
    std::uint32_t rx_bytes = 0, tx_bytes = 0, event_status = 0;
    // Only the returned status matters here. The three counters are there because the call
    // requires them, and their values are not used.
    const bool open_here = Quorvex_GetStatus(card, &rx_bytes, &tx_bytes, &event_status) == 0;
    const app::UsbLibrary library =
        qvx::usb_backend_is_libftdi() ? app::UsbLibrary::Libftdi : app::UsbLibrary::Vendor;
    for (const std::string& line :
         app::open_failure_hints(status, open_here, library, app::usb_host())) {
        memo_add(line);
    }
    // What the backend itself saw, as every other front end reports it.
    if (const std::string why = qvx::cards::open_failure_diagnostic(status); !why.empty()) {
        memo_add(why);
    }
}

void TMain_Form::close_driver() {
    clear_if_asked();
    const std::int32_t card = selected_card();
    if (card == 0) return;
    memo_blank();
    const std::uint32_t start = app::tick_count_ms();
    // The close is timed the same way as the open, and its status goes into the line whether it
    // succeeded or not.
    const std::int32_t status = Quorvex_Close(card);
    memo_add(app::close_line(card, status, app::elapsed_ms(start, app::tick_count_ms())));
}

void TMain_Form::reset_fpga() {
    clear_if_asked();
    const std::int32_t card = selected_card();
    if (card == 0) return;
    memo_blank();
    // The reset runs while the arguments are evaluated, so the line is written after it has
    // finished and carries its status.
    memo_add(app::reset_fpga_line(card, Quorvex_Reset_FPGA(card)));
}

void TMain_Form::write_register() {
    clear_if_asked();
    const std::int32_t card = selected_card();
    if (card == 0) return;
    const std::uint8_t reg =
        app::parse_register_choice(ui->FPGA_Regs_ComboBox->currentText().toStdString());
    memo_blank();
    const std::string typed = ui->FPGA_Reg_Edit->text().toStdString();
    const std::uint32_t value = app::parse_register_value(typed);
    // The card receives the parsed number, while the line builder receives the text as typed, so
    // the operator can compare the report with the entry field.
    memo_add(app::write_register_line(card, Quorvex_Write_Reg(card, reg, value), typed));
}

void TMain_Form::read_registers() {
    clear_if_asked();
    const std::int32_t card = selected_card();
    // The card number is captured by value, so the whole dump refers to the card selected when the
    // command began. The values come from the driver's register shadow and not from a Quorvex_
    // call.
    const auto shadow = [card](unsigned reg) { return qvx::Reg_Shadow(card, reg); };
    for (const std::string& line : app::register_dump_lines(shadow)) memo_add(line);
}

void TMain_Form::fifo_status() {
    clear_if_asked();
    const std::int32_t card = selected_card();
    if (card == 0) return;
    memo_blank();
    std::uint32_t rx_bytes = 0;
    std::uint32_t tx_bytes = 0;
    std::uint32_t event_status = 0;
    // On a failed request the counters hold nothing worth showing, so the memo gets the blank line
    // alone.
    if (Quorvex_GetStatus(card, &rx_bytes, &tx_bytes, &event_status) != 0) return;
    for (const std::string& line : app::fifo_status_lines(card, rx_bytes, tx_bytes)) {
        memo_add(line);
    }
}
