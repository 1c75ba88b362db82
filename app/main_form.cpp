/*
 * Builds the main window, wires its controls to their handlers and carries it from first show to
 * close. The constructor creates the controls, sets them up, connects them and only then runs
 * FormCreate, since each step uses what the one before it made. The first show queues FormShow;
 * closing runs FormClose and emits closed(), on which the program quits. The helpers at the end
 * give the handlers the selected card number and the diagnostics memo.
 */
#include "app/main_form.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTextCursor>

#include "app/dialogs.h"
#include "app/error_report.h"
#include "app/preview_page.h"
#include "app/qt_text.h"
#include "app/support_contact.h"
#include "commands/instrument_server.h"
#include "ui_main_form.h"
#include "waveforms/segment_download.h"

namespace {

constexpr int kClientWidth = 800;
constexpr int kClientHeight = 599;
constexpr int kTimer1IntervalMs = 10;
constexpr int kCmdTimerIntervalMs = 1;
// The memo keeps this many of its last lines: a server or a command file that fails on every line
// for hours must not fill the memory.
constexpr int kMemoLines = 10'000;
constexpr const char* kTrayHint = "Veltrane API Running - Double Click to Close";

}  // namespace

TMain_Form::TMain_Form(QString program_path, QStringList arguments, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TMain_Form>()),
      Timer1(this),
      Trig_Wait_Timer(this),
      CMD_Timer(this),
      TrayIcon1(this),
      program_path_(std::move(program_path)),
      arguments_(std::move(arguments)),
      OpenDialog1_Filter(QString::fromLatin1(app::kTextFileFilter)),
      segment_store_(std::make_unique<qvx::waves::SegmentStore>()) {
    ui->setupUi(this);
    set_up_window();
    connect_handlers();
    connect_command_handlers();
    app::guarded([this] { FormCreate(); });
}

TMain_Form::~TMain_Form() {
    // A destructor's body runs before its members are destroyed, so listening ends while the card
    // locks, the executor and the server still exist.
    stop_listening();
}

void TMain_Form::set_up_window() {
    // Fixed single border; system menu and minimise only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setWindowTitle(QString());
    // Needs the fixed size set above: rect().center() is then (399, 299), so on a 1920 x 1080 area
    // starting at 0, 0 the window moves to (959 - 399, 539 - 299) = (560, 240).
    if (const QScreen* display = screen()) {
        move(display->availableGeometry().center() - rect().center());
    }

    // The service pages and the glitch-test list stay hidden until the hot spot is clicked.
    ui->PageControl1->setTabVisible(ui->PageControl1->indexOf(ui->USB_Diag_TabSheet), false);
    ui->PageControl1->setTabVisible(ui->PageControl1->indexOf(ui->Debug_TabSheet), false);
    ui->PageControl1->setCurrentWidget(ui->Single_Segment_TabSheet);
    // The Preview page follows the card selector, the application's own selections included.
    preview_page_ = new app::PreviewPage;
    ui->PageControl1->addTab(preview_page_, QStringLiteral("Preview"));
    connect(ui->Board_Number_ComboBox, &QComboBox::currentIndexChanged, preview_page_,
            [this](int index) { preview_page_->select_card(index + 1); });
    // The connection above reports later changes only, so the selection already present is passed
    // on by hand.
    preview_page_->select_card(ui->Board_Number_ComboBox->currentIndex() + 1);
    ui->Test_ComboBox->setVisible(false);
    ui->Diag_Memo->setMaximumBlockCount(kMemoLines);
    ui->Calibration_Error_Label->setText(app::qtext(app::calibration_error_text()));
    // The hot spot lies over the right end of the tab row.
    ui->USB_Diag_Panel->raise();
    // The panel's events now reach eventFilter() before the panel itself, which is where a click
    // on it is recognised.
    ui->USB_Diag_Panel->installEventFilter(this);

    // Timed trigger; its tick handler belongs to the run controls.
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kTimer1IntervalMs);
    // Command-file poll; the command-file interpreter connects its handler to this timer.
    CMD_Timer.setObjectName(QStringLiteral("CMD_Timer"));
    // Sets the interval without starting the poll; checking Script_CheckBox is one way to start
    // it.
    CMD_Timer.setInterval(kCmdTimerIntervalMs);

    TrayIcon1.setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1.setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    TrayIcon1.setToolTip(QString::fromLatin1(kTrayHint));
}

void TMain_Form::connect_handlers() {
    connect_run_controls();
    connect_clock_controls();
    connect_misc_page();
    connect_debug_page();
    connect_waveform_controls();
    connect(ui->Close_BitBtn, &QAbstractButton::clicked, this, &TMain_Form::Close_BitBtnClick);
    connect(ui->Reset_Board_BitBtn, &QAbstractButton::clicked, this,
            &TMain_Form::Reset_Board_BitBtnClick);
    // Only the operator's pick runs the handler, not the application's own selections.
    connect(ui->Board_Number_ComboBox, &QComboBox::activated, this,
            &TMain_Form::Board_Number_ComboBoxChange);
    connect(&TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The signal also reports single clicks and context-menu requests, which must not
                // act as the double click that the tool tip announces.
                if (reason == QSystemTrayIcon::DoubleClick) TrayIcon1DblClick();
            });

    connect(ui->List_Cards_Button, &QAbstractButton::clicked, this,
            &TMain_Form::List_Cards_ButtonClick);
    connect(ui->List_Card_Detail_Button, &QAbstractButton::clicked, this,
            &TMain_Form::List_Card_Detail_ButtonClick);
    connect(ui->Open_Driver_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Open_Driver_ButtonClick);
    connect(ui->Close_Driver_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Close_Driver_ButtonClick);
    connect(ui->Reset_FPGA_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Reset_FPGA_ButtonClick);
    connect(ui->WR_Button, &QAbstractButton::clicked, this, &TMain_Form::WR_ButtonClick);
    connect(ui->Read_Regs_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Read_Regs_ButtonClick);
    connect(ui->FIFO_Status_Button, &QAbstractButton::clicked, this,
            &TMain_Form::FIFO_Status_ButtonClick);
    connect(ui->Clear_Screen_Button, &QAbstractButton::clicked, this,
            &TMain_Form::Clear_Screen_ButtonClick);
    connect_segment_handlers();
}

void TMain_Form::FormCreate() {
    prepare_segment_table();
}

void TMain_Form::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // FormShow runs once, when the window is first shown, after the show has completed (it may
    // hide the window again).
    if (!shown_ && !event->spontaneous()) {
        // Set before the call is queued, so that another show event arriving before FormShow has
        // run cannot queue it a second time.
        shown_ = true;
        QMetaObject::invokeMethod(this, &TMain_Form::FormShow, Qt::QueuedConnection);
    }
}

void TMain_Form::closeEvent(QCloseEvent* event) {
    // The shutdown work runs while the window is still open, and the close is then accepted
    // whatever came of it. The program connects closed() to quit through the queue, so this event
    // finishes first.
    FormClose();
    event->accept();
    emit closed();
}

bool TMain_Form::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->USB_Diag_Panel) {
        // Presses are swallowed and the click is decided on release. Qt sends the release to the
        // widget that was pressed, so a press dragged off the panel fails the rect() test below
        // and does nothing.
        if (event->type() == QEvent::MouseButtonPress) return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                ui->USB_Diag_Panel->rect().contains(mouse->position().toPoint())) {
                USB_Diag_PanelClick();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::int32_t TMain_Form::selected_card() const {
    // With no selection the index is -1 and the result 0, which handlers such as set_clock_rate()
    // test for before they call the driver.
    return ui->Board_Number_ComboBox->currentIndex() + 1;
}

void TMain_Form::enable_selector_at_first_card() {
    ui->Board_Number_ComboBox->setEnabled(true);
    // Emits currentIndexChanged if the index changes, so the Preview page follows, but not
    // activated, so Board_Number_ComboBoxChange does not run.
    ui->Board_Number_ComboBox->setCurrentIndex(0);
}

void TMain_Form::memo_add(std::string_view line) {
    QPlainTextEdit* memo = ui->Diag_Memo;
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already holds one empty block, which the first line fills; later lines
    // need a new block. After a lone blank line the document still counts as empty, so the flag
    // forces the block: a blank line and then "a" give two lines, not one.
    if (!memo->document()->isEmpty() || memo_blank_first_line_) cursor.insertBlock();
    // Evaluated after the insertion above: a second blank line has made the document non-empty by
    // now, so the flag falls back to false.
    memo_blank_first_line_ = memo->document()->isEmpty() && line.empty();
    cursor.insertText(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
    // The local cursor edits the document without moving the control's own cursor, which has to go
    // to the end for the view to scroll to the new line.
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
}

void TMain_Form::memo_clear() {
    ui->Diag_Memo->clear();
    // Left set, the flag would put an empty line above the first line written after the clearing.
    memo_blank_first_line_ = false;
}

void TMain_Form::clear_if_asked() {
    if (ui->Clear_Before_Command_CheckBox->isChecked()) memo_clear();
}
