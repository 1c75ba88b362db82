// The multi-segment page: the segment table's grid, its file operations and the default table
// "MSeg_Default.txt" that the window keeps across runs. The table's rules and its file live in
// waveforms/; the grid only shows the table.
#include <QAbstractItemDelegate>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>

#include "app/app_error.h"
#include "app/busy_caption.h"
#include "app/dialogs.h"
#include "app/error_report.h"
#include "app/main_form.h"
#include "app/text_colour.h"
#include "cards/download_calls.h"
#include "driver/quorvex_api.h"
#include "ui_main_form.h"
#include "waveforms/segment_download.h"
#include "waveforms/segment_table_file.h"
#include "waveforms/segment_test_sequence.h"
#include "waveforms/wave_text.h"

namespace waves = qvx::waves;

namespace {

// Keeps the multi-segment table in segment_table_ and mirrors it in a grid widget. Clicks and
// finished edits change the table first, and show_segment_table() then redraws every cell from it;
// typed text travels the other way, through itemChanged, which showing_segment_table_ blocks
// during a redraw. Saving and loading go through the table file functions in waveforms/. A
// download writes the default file, reads it back, turns the table into segment records and sends
// them to the card, with the output stopped meanwhile.
const QString kDefaultTableFile = QStringLiteral("MSeg_Default.txt");
const QString kDownloadCaption = QStringLiteral("Download Segments");
// Both the download and the test sequence go out on this channel.
constexpr std::int32_t kSequenceChannel = 1;
constexpr std::int32_t kTestCard = 1;
constexpr std::int32_t kTestPad = 2047;
const QString kLoadFailed =
    QStringLiteral("Failed loading MSEG_StringGrid. Wrong file type or corrupt.");

// Only the file column is left-aligned, so that long paths read from their start; the others are
// centred.
bool centred_column(int column) {
    return column != waves::kFileColumn;
}

}  // namespace

void TMain_Form::connect_segment_handlers() {
    QTableWidget* grid = ui->MSEG_StringGrid;
    connect(grid, &QTableWidget::cellClicked, this, [this] { MSEG_StringGridClick(); });
    // The delegate signals the end of an edit however it ends, Escape included. On a confirmed
    // edit it commits the text first, so itemChanged has already stored it in the table when this
    // slot runs.
    connect(grid->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            &TMain_Form::MSEG_StringGridEditingDone);
    // Qt emits this for changes made by code too, including fonts, flags and backgrounds, hence
    // the check of showing_segment_table_ in the handler.
    connect(grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        segment_grid_item_changed(item->column(), item->row());
    });
    connect(ui->Clear_Segs_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Clear_Segs_BitBtnClick);
    connect(ui->Save_Segs_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Save_Segs_BitBtnClick);
    connect(ui->Load_Segs_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Load_Segs_BitBtnClick);
    connect(ui->Download_SEGS_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Download_SEGS_BitBtnClick);
    connect(ui->Test_MSegments_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Test_MSegments_BitBtnClick);
}

// ------------------------------------------------------------------------------------------------
// Window creation and the Close button

void TMain_Form::prepare_segment_table() {
    QTableWidget* grid = ui->MSEG_StringGrid;
    grid->setColumnCount(waves::kTableColumns);
    grid->setRowCount(waves::kTableRows);
    for (int c = 0; c < waves::kTableColumns; ++c) {
        grid->setColumnWidth(c, waves::kColumnWidths[static_cast<std::size_t>(c)]);
    }
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // The initial table is shown before the default file is tried. If the file is absent, or is
    // rejected with an exception, the grid still has its cells and titles.
    segment_table_ = waves::SegmentTable::initial();
    show_segment_table();
    set_segment_grid_position({});
    // A missing file is normal and is passed over silently; a file that exists but cannot be read
    // makes read_segment_table() throw.
    if (QFile::exists(kDefaultTableFile)) read_segment_table(kDefaultTableFile);
}

// A failed write leaves here as an AppError, so the caller must be ready for an exception while
// the window is closing.
void TMain_Form::save_segment_table() {
    write_segment_table(kDefaultTableFile);
}

// ------------------------------------------------------------------------------------------------
// Grid

void TMain_Form::MSEG_StringGridClick() {
    app::guarded([this] { segment_grid_click(); });
}

void TMain_Form::MSEG_StringGridEditingDone() {
    app::guarded([this] { segment_grid_editing_done(); });
}

void TMain_Form::segment_grid_click() {
    const int column = ui->MSEG_StringGrid->currentColumn();
    const int row = ui->MSEG_StringGrid->currentRow();
    // click() applies the table's own rules for the cell and may already have changed the table;
    // the answer tells only what the window still has to do.
    switch (segment_table_.click(column, row)) {
        case waves::ClickAction::None:
            return;
        case waves::ClickAction::Toggled:
            show_segment_table();
            return;
        case waves::ClickAction::PickFile:
            // A cancelled dialog yields no value, and the cell keeps its file.
            if (const auto file = app::dialogs().open_file_name(this, OpenDialog1_Filter)) {
                segment_table_.set_cell(column, row, file->toStdString());
                show_segment_table();
            }
            return;
    }
}

void TMain_Form::segment_grid_editing_done() {
    // The typed text is in the table by now. The table gets the column to apply its rules for that
    // kind of entry, and the redraw then replaces what was typed with what the table holds.
    segment_table_.editing_done(ui->MSEG_StringGrid->currentColumn());
    show_segment_table();
}

void TMain_Form::segment_grid_item_changed(int column, int row) {
    // Without this check a redraw would feed each cell it touches back into the table.
    if (showing_segment_table_) return;
    const QTableWidgetItem* item = ui->MSEG_StringGrid->item(row, column);
    // Row 0 holds the titles, which are not table content and must not be stored.
    if (item == nullptr || row == 0) return;
    segment_table_.set_cell(column, row, item->text().toStdString());
}

void TMain_Form::show_segment_table() {
    QTableWidget* grid = ui->MSEG_StringGrid;
    // Raised for the whole loop, because setting text, fonts, flags and backgrounds each can emit
    // itemChanged. It must be lowered again at the end, or later typing would be ignored.
    showing_segment_table_ = true;
    for (int c = 0; c < waves::kTableColumns; ++c) {
        for (int r = 0; r < waves::kTableRows; ++r) {
            QTableWidgetItem* item = grid->item(r, c);
            // Cells start without items, so the first call creates them and later calls reuse
            // them.
            if (item == nullptr) {
                item = new QTableWidgetItem;  // the grid owns it
                grid->setItem(r, c, item);
            }
            // Row 0 shows the column titles.
            const QString text =
                r == 0 ? QString::fromUtf8(waves::kColumnTitles[static_cast<std::size_t>(c)])
                       : QString::fromStdString(segment_table_.cell(c, r));
            if (item->text() != text) item->setText(text);
            // Formatting comes after the item exists, since the method returns at once for a cell
            // without one.
            MSEG_StringGridPrepareCanvas(c, r);
        }
    }
    showing_segment_table_ = false;
}

void TMain_Form::MSEG_StringGridPrepareCanvas(int column, int row) {
    QTableWidgetItem* item = ui->MSEG_StringGrid->item(row, column);
    if (item == nullptr) return;
    item->setTextAlignment(Qt::AlignVCenter |
                           (centred_column(column) ? Qt::AlignHCenter : Qt::AlignLeft));
    QFont font = ui->MSEG_StringGrid->font();
    const bool segment_columns = column == waves::kSegColumn || column == waves::kChColumn;
    // The title row is bold throughout; the segment and channel columns are bold and italic in
    // every row, titles included.
    font.setBold(segment_columns || row == 0);
    font.setItalic(segment_columns);
    item->setFont(font);
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (row > 0) flags |= Qt::ItemIsSelectable;
    // Only the loop column takes typing. In row 3 a loop cell is enabled, selectable and editable,
    // a file cell there lacks the editable flag, and a title cell is merely enabled. The other
    // columns change through clicks.
    if (row > 0 && column == waves::kLoopColumn) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    item->setBackground(row == 0 ? ui->MSEG_StringGrid->palette().button()
                                 : ui->MSEG_StringGrid->palette().base());
}

waves::TablePosition TMain_Form::segment_grid_position() const {
    const QTableWidget* grid = ui->MSEG_StringGrid;
    waves::TablePosition position;
    // A grid with no current cell reports -1 for both; the position then keeps its default values
    // instead of carrying -1 into the table file.
    if (waves::SegmentTable::contains(grid->currentColumn(), grid->currentRow())) {
        position.column = grid->currentColumn();
        position.row = grid->currentRow();
    }
    return position;
}

void TMain_Form::set_segment_grid_position(const waves::TablePosition& position) {
    // The title row cannot be current.
    if (position.row < 1) return;
    // Qt takes the row first, while TablePosition and the SegmentTable calls put the column first;
    // swapping them compiles without complaint.
    ui->MSEG_StringGrid->setCurrentCell(position.row, position.column);
}

// ------------------------------------------------------------------------------------------------
// Clear, Save, Load

void TMain_Form::Clear_Segs_BitBtnClick() {
    app::guarded([this] { clear_segments(); });
}

void TMain_Form::Save_Segs_BitBtnClick() {
    app::guarded([this] { save_segments(); });
}

void TMain_Form::Load_Segs_BitBtnClick() {
    app::guarded([this] { load_segments(); });
}

void TMain_Form::clear_segments() {
    // Only the table in memory and the grid change here. The default file keeps its old contents
    // until the next download or save_segment_table().
    segment_table_.clear_segments();
    show_segment_table();
}

void TMain_Form::save_segments() {
    const auto path =
        app::dialogs().save_file_name(this, QString::fromLatin1(app::kTextFilesFilter));
    // Cancelling the dialog, or declining to overwrite below, ends the command with nothing
    // written.
    if (!path) return;
    if (QFile::exists(*path) &&
        !app::dialogs().approve(this, QStringLiteral("Approval Required."),
                                QStringLiteral("Overwrite ") + *path + QStringLiteral("?"))) {
        return;
    }
    write_segment_table(*path);
}

void TMain_Form::load_segments() {
    const auto path = app::dialogs().open_file_name(this, OpenDialog1_Filter);
    if (!path) return;
    // The filter is shared with the file pick in segment_grid_click(), so the next dialog there
    // starts from text files too. It is set once a path is chosen, even if the load then fails.
    OpenDialog1_Filter = QString::fromLatin1(app::kTextFilesFilter);
    const waves::TableReadResult result =
        waves::read_segment_table_file(path->toStdString(), segment_table_);
    // An operator's wrong choice is answered with a message box and no redraw;
    // read_segment_table() treats the same failure as an exception.
    if (!result.ok) {
        app::dialogs().message(this, kLoadFailed);
        return;
    }
    show_segment_table();
    // The position is optional in the result; without one the current cell stays where it is. It
    // is applied after the redraw, when the loaded rows are on show.
    if (result.position) set_segment_grid_position(*result.position);
}

void TMain_Form::write_segment_table(const QString& path) {
    // A returned value is the error text and an empty one means success, so the branch is taken
    // only on failure.
    if (const auto error = waves::write_segment_table_file(path.toStdString(), segment_table_,
                                                           segment_grid_position())) {
        throw app::AppError(*error);
    }
}

void TMain_Form::read_segment_table(const QString& path) {
    const waves::TableReadResult result =
        waves::read_segment_table_file(path.toStdString(), segment_table_);
    if (!result.ok) {
        // Path and reader's error are added to the general text because the operator did not pick
        // this file in a dialog and needs to know which one failed.
        throw app::AppError(kLoadFailed.toStdString() + " (" + path.toStdString() + ": " +
                            result.error + ")");
    }
    show_segment_table();
    if (result.position) set_segment_grid_position(*result.position);
}

// ------------------------------------------------------------------------------------------------
// Download Segments and the debug page's test sequence

void TMain_Form::Download_SEGS_BitBtnClick() {
    app::guarded([this] { download_segments(); });
}

void TMain_Form::Test_MSegments_BitBtnClick() {
    app::guarded([this] { test_msegments(); });
}

// The loop count is compared as text: the entry "0" gives a looped sequence, "1" or any other
// entry does not.
bool TMain_Form::loop_sequence() const {
    return ui->Loop_Count_ComboBox->currentText() == QStringLiteral("0");
}

void TMain_Form::download_segments() {
    const std::int32_t card = selected_card();
    if (card == 0) return;
    // The download always goes through the default table file, which keeps the table.
    write_segment_table(kDefaultTableFile);
    // Reading the file back means that what is sent is what the file holds. Either step throws on
    // failure, which ends the command before the output is stopped.
    read_segment_table(kDefaultTableFile);

    // The object lives to the end of the method, so it spans the stop, the conversion, the
    // transfer and the restart, and goes away on an exception as well.
    const app::BusyCaption busy(ui->Download_SEGS_BitBtn, kDownloadCaption, app::kBlue);
    // Stop_And_Restart() calls the lambda before it returns, which is why capturing locals by
    // reference works here.
    Stop_And_Restart([&] {
        const bool looped = loop_sequence();
        // A file or text that does not convert ends the download here: nothing is sent.
        const std::vector<TSegment> records =
            waves::segment_records(segment_table_, *segment_store_);
        // Both pads are converted before the send below, so an exception from either text also
        // leaves the card's segments untouched.
        const std::int32_t start_pad =
            waves::integer_of_text(ui->BegVal_LabeledEdit->text().toStdString());
        const std::int32_t end_pad =
            waves::integer_of_text(ui->EndVal_LabeledEdit->text().toStdString());
        qvx::cards::send_segments(static_cast<std::uint32_t>(card), kSequenceChannel, records,
                                  start_pad, end_pad, looped);
        // Restart takes effect only if the output was running when the download began; a stopped
        // card stays stopped. An exception skips this, so the output then remains off.
        return AfterWork::Restart;
    });
}

void TMain_Form::test_msegments() {
    const bool looped = loop_sequence();
    const waves::TestSequence sequence;
    // The test goes to card 1 whatever the selector shows, with 2047 as both the start and the end
    // pad. Only the loop choice comes from the window; the segment table and the pad fields are
    // not used.
    qvx::cards::send_segments(kTestCard, kSequenceChannel, sequence.records(), kTestPad, kTestPad,
                              looped);
}
