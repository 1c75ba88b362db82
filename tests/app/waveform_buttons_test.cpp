// Make WFM and Load File against simulated cards: what reaches the card's sample memory (both
// models, both channels), the transfer-rate line, the busy caption, the stop-and-restart
// convention, the trigger source chosen before the file dialog, and the errors.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "../driver/wire_transfers.h"
#include "app/dialogs.h"
#include "driver/registers.h"
#include "driver/segments.h"
#include "gui_world.h"
#include "waveforms/float_text.h"
#include "waveforms/wave_synth.h"

using namespace qvx_test;

namespace {

constexpr const char* kTwoChannel = "Quorvex_E_SN00218_M2@FT1A2B3C";
constexpr const char* kOneChannel = "Quorvex_Z_ThrxB_SN0316_M16";

// Colours are compared as the "#rrggbb" text that name() gives, so a mismatch prints readably in
// the test log.
const QString kGreen = QColor("green").name();
const QString kRed = QColor("red").name();

// Polishing first makes sure the widget's style and palette are settled; a control that was not
// yet shown could otherwise report a colour it will not be drawn with.
QString text_colour(QWidget* control) {
    control->ensurePolished();
    return control->palette().color(QPalette::ButtonText).name();
}

// The file dialog: answers with the next path (nullopt = cancel) and runs a look-around first.
class ScriptedDialogs final : public app::Dialogs {
  public:
    // It is not used up by a call, so a second dialog gets the same answer. Left unset, it cancels
    // the dialog.
    std::optional<QString> answer;
    // Runs inside the button's click handler, before the path is returned, so it sees the caption
    // and the card's registers as they are while the dialog is up.
    std::function<void()> on_open;
    int opened = 0;

    std::optional<QString> open_file_name(QWidget*, const QString&) override {
        ++opened;
        if (on_open) on_open();
        return answer;
    }
    // Saving is cancelled and questions are answered with No, so a test here cannot write a file
    // by way of a dialog.
    std::optional<QString> save_file_name(QWidget*, const QString&) override { return {}; }
    bool confirm(QWidget*, const QString&) override { return false; }
};

// A channel's memory after a single-segment download: 14 lane words of the start pad, the
// samples' 12 bits, 15 lane words of the end pad.
std::vector<std::uint16_t> framed(const std::vector<std::uint16_t>& samples, std::size_t per_word,
                                  std::uint16_t start_pad, std::uint16_t end_pad) {
    // Pads are counted in lane words, so their length in samples depends on the model: 14 words
    // are 56 samples at 4 per word and 112 at 8. The mask cuts values to 12 bits, as it does for
    // the samples below.
    std::vector<std::uint16_t> memory(14 * per_word, start_pad & 0xFFF);
    for (const auto v : samples) memory.push_back(v & 0xFFF);
    // The 14 words before and 15 after make the 29 that memory() adds to its read length. Change
    // them together, or the two vectors differ in size and the comparison fails.
    memory.insert(memory.end(), 15 * per_word, end_pad & 0xFFF);
    return memory;
}

// Calls back on every paint of the object it filters.
class PaintRecorder final : public QObject {
  public:
    explicit PaintRecorder(std::function<void()> on_paint) : on_paint_(std::move(on_paint)) {}
    // Returning false lets the event go on to the widget, so the button still paints itself. The
    // callback runs just before that painting, when caption and palette already have the values
    // about to be drawn.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) on_paint_();
        return false;
    }

  private:
    std::function<void()> on_paint_;
};

}  // namespace

// One world, form and set of dialogs per test function or data row: start() builds them and
// cleanup() takes them down, so no card state or error message carries over to the next row.
class WaveformButtonsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GuiWorld> world_;
    // Declared after the world so that it is also destroyed first if cleanup() did not run; the
    // form works on the world's devices.
    std::unique_ptr<TMain_Form> form_;
    // Points into the object handed to install_dialogs(), which owns it. It is set anew by each
    // start() and must not be used before that call.
    ScriptedDialogs* dialogs_ = nullptr;

    // The dialogs are installed before the form starts, so the form cannot meet any others. The
    // raw pointer is taken before the move, which leaves the local unique_ptr empty.
    void start(const char* devices = kTwoChannel) {
        world_ = std::make_unique<GuiWorld>(devices);
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        app::install_dialogs(std::move(dialogs));
        form_ = world_->start();
    }
    // Buttons are the default type; other widgets need theirs named, as in
    // control<QLabel>("Temp_Label").
    template <class Widget = QPushButton>
    Widget* control(const char* name) const {
        return child<Widget>(form_.get(), name);
    }
    // A click, unlike setChecked(), also emits clicked(), so a handler tied to that signal runs as
    // it would for a user.
    void check(const char* radio) { control<QRadioButton>(radio)->click(); }
    sim::CardFpga& card() { return *world_->device(0).card(); }
    // Samples of one channel in a lane word. 128 samples therefore fill 16 words on the
    // one-channel model and 32 on the two-channel one.
    std::size_t per_word() { return card().one_channel() ? 8 : 4; }
    // The one-channel model is always read at memory channel 1, so a row that picks CH_2 there
    // expects its samples in the same place as CH_1.
    unsigned memory_channel(int channel) { return card().one_channel() ? 1 : channel; }
    // Reads from the start of the memory, with the length in lane words: 128 samples on the
    // two-channel card give 29 + 32 = 61. The sample count must be a multiple of per_word(), since
    // the division drops a remainder.
    std::vector<std::uint16_t> memory(int channel, std::size_t samples) {
        return card().memory().samples(memory_channel(channel), 0, 29 + samples / per_word());
    }
    QString rate_label() { return control<QLabel>("Temp_Label")->text(); }
    // The local QFile closes and flushes when the function returns, so the whole text is on disk
    // before a test hands the path to the dialog.
    QString write_file(const QString& name, const QByteArray& text) {
        QFile file(world_->path(name));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return world_->path(name);
    }
    // Call after start(). A failing QVERIFY returns only from this helper: the test is marked as
    // failed but its remaining lines still run.
    void run_output() {
        control("RUN_BitBtn")->click();
        QVERIFY(card().sequencer().running());
    }

  private slots:
    // QtTest calls this after every test function and data row, also after a failed one. The form
    // goes first because it uses the world's devices, and the dialogs last because the form may
    // ask for them while it lives.
    void cleanup() {
        form_.reset();
        world_.reset();
        app::install_dialogs(nullptr);
    }

    // Settings of the group, the synthesised samples on the card, both models and channels.
    void make_wfm_reaches_the_card_data() {
        // The size is the list's item text with its thousands separators, and the divisor index
        // counts from CLK/2 in powers of two: index 0 is 2, index 3 is 16, index 5 is 64.
        QTest::addColumn<QString>("devices");
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("divisor_index");
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("freq_div");
        QTest::addColumn<int>("channel");
        QTest::newRow("two-channel, sine 128 @ CLK/32, CH_1")
            << kTwoChannel << 0 << 4 << "128" << false << 1;
        QTest::newRow("two-channel, triangle 8,192 @ CLK/16 Freq_Div, CH_2")
            << kTwoChannel << 2 << 3 << "8,192" << true << 2;
        QTest::newRow("two-channel, square 80 @ CLK/32, CH_2")
            << kTwoChannel << 1 << 4 << "80" << false << 2;
        QTest::newRow("one-channel, saw 131,072 @ CLK/64, CH_1")
            << kOneChannel << 3 << 5 << "131,072" << false << 1;
        QTest::newRow("one-channel, sine 48 @ CLK/2 Freq_Div, CH_2")
            << kOneChannel << 0 << 0 << "48" << true << 2;
    }
    // Expected samples come from the same synthesiser the program has, so this checks the way from
    // the controls to the card's memory, not the shape of the waves.
    void make_wfm_reaches_the_card() {
        QFETCH(QString, devices);
        QFETCH(int, shape);
        QFETCH(int, divisor_index);
        QFETCH(QString, size);
        QFETCH(bool, freq_div);
        QFETCH(int, channel);
        start(devices.toLatin1().constData());
        check(("Type_WFM_RadioGroup_" + std::to_string(shape)).c_str());
        check(("Freq_WFM_RadioGroup_" + std::to_string(divisor_index)).c_str());
        control<QComboBox>("Memomry_Size_ComboBox")->setCurrentText(size);
        control<QCheckBox>("Freq_Div_CheckBox")->setChecked(freq_div);
        // The names ending in 1 belong to the Make WFM group; Load File has its own pair without
        // that digit, used further down.
        check(channel == 1 ? "CH_1_RadioButton1" : "CH_2_RadioButton1");

        control("Make_WFM_BitBtn")->click();

        QVERIFY(world_->errors.isEmpty());
        const auto s = qvx::waves::memory_size_of_item(size.toStdString());
        // The test leaves Freq_Div_Edit alone, so 1.05 must match the text the form starts with.
        // With the box unchecked the divider is passed as nullopt rather than as 1.
        const auto samples = qvx::waves::make_waveform(
            {static_cast<qvx::waves::WaveShape>(shape), qvx::waves::divisor_of_index(divisor_index),
             s, freq_div ? qvx::waves::parse_float("1.05") : std::nullopt});
        // The pads are not set here either: 2047 on both sides is what Make WFM is expected to
        // send. Samples left over from an earlier channel or a wrong length would break the exact
        // match.
        QCOMPARE(memory(channel, s), framed(samples, per_word(), 2047, 2047));
        QVERIFY(matches(rate_label(),
                        "Transfer Rate \\(MSPS\\) = (n/a \\(time less than 1 msec\\)|"
                        "\\d+\\.\\d{3} \\( \\d+ Samples in \\d+ mSec \\))"));
        QCOMPARE(control("Make_WFM_BitBtn")->text(), QStringLiteral("Make WFM"));
        QCOMPARE(text_colour(control("Make_WFM_BitBtn")), kGreen);
    }

    // The segment code of both buttons: the loop count is the Loop Count list's value (not its
    // index; 0 plays until stopped), and the download is triggered (Ctrl_Reg's trigger mode set).
    void segment_code_carries_loop_count_and_trigger_data() {
        // The values differ from their list positions where a mix-up could hide: "16" sits at
        // index 9, so a code built from the index would hold 9. The endless choice "0" must become
        // 0xFFFF.
        QTest::addColumn<bool>("load_file");
        QTest::addColumn<QString>("loops");
        QTest::addColumn<unsigned>("code_loops");
        QTest::newRow("Make WFM, 16") << false << "16" << 16u;
        QTest::newRow("Make WFM, 0") << false << "0" << 0xFFFFu;
        QTest::newRow("Load File, 128") << true << "128" << 128u;
        QTest::newRow("Load File, 3") << true << "3" << 3u;
    }
    void segment_code_carries_loop_count_and_trigger() {
        QFETCH(bool, load_file);
        QFETCH(QString, loops);
        QFETCH(unsigned, code_loops);
        start();
        // The trigger mode has to be off beforehand, or finding it set at the end would prove
        // nothing about the download.
        QCOMPARE(card().reg(qvx::Ctrl_Reg) & qvx::TRIG_MODE, 0u);
        auto* list = control<QComboBox>("Loop_Count_ComboBox");
        // findText() gives -1 for a text that is not in the list, which would clear the selection;
        // the next check catches that before a wrong loop count is blamed on the segment code.
        list->setCurrentIndex(list->findText(loops));
        QVERIFY(list->currentIndex() >= 0);
        // Drops what start() sent, so the transfers searched below belong to this click alone.
        world_->device(0).clear_log();
        if (load_file) {
            QByteArray text;
            for (int i = 0; i < 32; ++i) text += QByteArray::number(i * 100) + '\n';
            dialogs_->answer = write_file("w.txt", text);
            control("Load_WFM_File_BitBtn")->click();
        } else {
            control<QComboBox>("Memomry_Size_ComboBox")->setCurrentText("128");
            control("Make_WFM_BitBtn")->click();
        }
        QVERIFY2(world_->errors.isEmpty(), qPrintable(world_->errors.join('\n')));
        const auto codes = card().memory().codes();
        // The downloaded segment's code is the third in the card's code memory, so at least three
        // must be there before index 2 is read.
        QVERIFY(codes.size() >= 3);
        const auto code = qvx::Seg_Code::decode(codes[2]);
        QCOMPARE(code.Loop_Count, code_loops);
        // The start pad's blocks, then 32 or 128 samples of 16 a block.
        QCOMPARE(code.End_Block, qvx::kStartPadBlocks - 1 + (load_file ? 2u : 8u));
        // The trigger mode went out with the download and the card holds it.
        bool trigger_mode_sent = false;
        // Both the wire and the register are checked: the log shows that this download sent the
        // bit, the register that no later write cleared it again.
        for (const auto& t : qvx::test::transfers(world_->device(0))) {
            if (t.destination == qvx::Ctrl_Reg && (t.value & qvx::TRIG_MODE)) {
                trigger_mode_sent = true;
            }
        }
        QVERIFY(trigger_mode_sent);
        QVERIFY((card().reg(qvx::Ctrl_Reg) & qvx::TRIG_MODE) != 0);
    }

    // Make WFM paints "WAIT" in red before anything reaches the card and its own caption after
    // the download; the transfer-rate line then carries the samples sent and a time no longer
    // than the click took.
    void make_wfm_busy_caption_and_transfer_rate() {
        // The size is large so that the download takes at least 1 ms. The pattern below accepts
        // only a line with a rate, and a shorter time would give the "n/a" text.
        start(kOneChannel);
        control<QComboBox>("Memomry_Size_ComboBox")->setCurrentText("2,096,128");
        QPushButton* button = control("Make_WFM_BitBtn");
        struct Painted {
            QString text;
            QString colour;
            std::size_t writes;
        };
        std::vector<Painted> painted;
        // Records caption, colour and the number of writes so far at each paint, which ties what
        // the user sees to how far the download has come.
        PaintRecorder recorder([&] {
            painted.push_back(
                {button->text(), text_colour(button), qvx::test::write_count(world_->device(0))});
        });
        button->installEventFilter(&recorder);
        // With the log cleared, a write count of 0 at the first paint means that this click had
        // sent nothing yet.
        world_->device(0).clear_log();
        QElapsedTimer clock;
        clock.start();
        button->click();
        const qint64 took_ms = clock.elapsed();
        // Nothing runs the event loop between the click and this line, so both captions must have
        // been painted inside the click handler. A repaint that was only queued would not be
        // recorded.
        button->removeEventFilter(&recorder);
        QVERIFY(world_->errors.isEmpty());

        // At least two paints are needed, or front() and back() would be the same entry, and on an
        // empty vector both would be undefined.
        QVERIFY(painted.size() >= 2);
        QCOMPARE(painted.front().text, QStringLiteral("WAIT"));
        QCOMPARE(painted.front().colour, kRed);
        QCOMPARE(painted.front().writes, 0u);  // painted before the work
        QCOMPARE(painted.back().text, QStringLiteral("Make WFM"));
        QCOMPARE(painted.back().colour, kGreen);
        QVERIFY(painted.back().writes > 0);  // after it

        const QRegularExpression line(QStringLiteral(
            R"(Transfer Rate \(MSPS\) = (\d+\.\d{3}) \( (\d+) Samples in (\d+) mSec \))"));
        const auto match = line.match(rate_label());
        QVERIFY2(match.hasMatch(), qPrintable(rate_label()));
        QCOMPARE(match.captured(2).toLongLong(), 2096128LL);
        const qint64 ms = match.captured(3).toLongLong();
        // The outer clock starts before the click and stops after it, so it bounds the time in the
        // label from above.
        QVERIFY2(ms >= 1 && ms <= took_ms, qPrintable(rate_label()));
        const double rate = match.captured(1).toDouble();
        // The same 0.001 ms is added to the divisor as in the label: at 1 ms the rate is 2094.034,
        // not 2096.128. The tolerance covers the rounding to three decimals, at most 0.0005.
        QVERIFY(std::abs(rate - 2096128.0 / (ms + 0.001) / 1000.0) < 0.001);
    }

    // Load File's line counts the file's samples, not the room kept for the longest file.
    void load_file_transfer_rate_counts_the_file() {
        start();
        QByteArray text;
        // The remainder keeps the values from 0 to 4095, within 12 bits, while the line count
        // stays at 262144.
        for (int i = 0; i < 262144; ++i) text += QByteArray::number(i % 4096) + '\n';
        dialogs_->answer = write_file("long.txt", text);
        control("Load_WFM_File_BitBtn")->click();
        QVERIFY(world_->errors.isEmpty());
        QVERIFY2(matches(rate_label(), R"(Transfer Rate \(MSPS\) = (n/a \(time less than 1 msec\)|)"
                                       R"(\d+\.\d{3} \( 262144 Samples in \d+ mSec \)))"),
                 qPrintable(rate_label()));
    }

    // A running output is stopped for the download and running again afterwards.
    void make_wfm_restarts_a_running_output() {
        start();
        run_output();
        world_->device(0).clear_log();
        control("Make_WFM_BitBtn")->click();
        QVERIFY(world_->errors.isEmpty());
        // On the wire: RUN cleared, then the lane streams, then RUN set again.
        const auto sent = qvx::test::transfers(world_->device(0));
        // -1 means not seen. The chained comparison below also covers a missing step, since stop
        // >= 0 and stop < first_lane cannot hold if either is still -1.
        int stop = -1, first_lane = -1, restart = -1;
        for (int i = 0; i < static_cast<int>(sent.size()); ++i) {
            const bool ctrl = sent[i].destination == qvx::Ctrl_Reg;
            if (ctrl && !(sent[i].value & qvx::RUN) && stop < 0) stop = i;
            if (sent[i].destination == 11 && first_lane < 0) first_lane = i;
            // Only a RUN write after the first lane stream counts, so one sent too early is not
            // taken for the restart. Later ones overwrite the index, which leaves the order check
            // valid.
            if (ctrl && (sent[i].value & qvx::RUN) && first_lane >= 0) restart = i;
        }
        QVERIFY(stop >= 0 && stop < first_lane && first_lane < restart);
        QVERIFY(card().sequencer().running());
        QCOMPARE(control("RUN_BitBtn")->text(), QStringLiteral("STOP"));
    }

    // Freq_Div that is not a number, or gives no period when applied: the error report, nothing
    // downloaded, an output stopped for it stays stopped, the button back to "Make WFM".
    void make_wfm_refuses_a_bad_freq_div_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("error");
        // The text is refused even though the box is unchecked, so parsing comes before the
        // question whether the divider is used. A zero is refused only when checked, as the next
        // test shows.
        QTest::newRow("not a number, unchecked")
            << "1,05" << false << "\"1,05\" is an invalid float";
        QTest::newRow("zero") << "0" << true << "Freq_Div must be a finite number above zero";
        QTest::newRow("negative") << "-1.05" << true
                                  << "Freq_Div must be a finite number above zero";
        // This is far above the largest double, about 1.8e308, yet the expected message is the
        // range error and not "invalid float": the text must parse first and fail when it is
        // applied.
        QTest::newRow("huge") << "1e4932" << true
                              << "Freq_Div is out of range: no whole number of cycles fits";
    }
    void make_wfm_refuses_a_bad_freq_div() {
        QFETCH(QString, text);
        QFETCH(bool, checked);
        QFETCH(QString, error);
        start();
        run_output();
        // Counted after the output was started, so that the comparison covers only the click on
        // Make WFM.
        const auto streams = card().memory().lane_streams();
        control<QLineEdit>("Freq_Div_Edit")->setText(text);
        control<QCheckBox>("Freq_Div_CheckBox")->setChecked(checked);
        control("Make_WFM_BitBtn")->click();
        QCOMPARE(world_->errors, QStringList{error});
        QCOMPARE(card().memory().lane_streams(), streams);
        // The output is stopped before the text is judged, and the error path must not start it
        // again; the RUN button's caption has to agree with the card.
        QVERIFY(!card().sequencer().running());
        QCOMPARE(control("RUN_BitBtn")->text(), QStringLiteral("RUN"));
        QCOMPARE(control("Make_WFM_BitBtn")->text(), QStringLiteral("Make WFM"));
    }

    // Zero is a valid number, so it parses, and with the box unchecked it is never applied. The
    // download must go ahead.
    void make_wfm_zero_freq_div_unused_is_fine() {
        start();
        control<QLineEdit>("Freq_Div_Edit")->setText("0");
        control("Make_WFM_BitBtn")->click();
        QVERIFY(world_->errors.isEmpty());
        QVERIFY(card().memory().lane_streams() > 0);
    }

    // A download the driver refuses, or one whose transfer fails, is no transfer rate.
    void failed_download_is_shown_as_such() {
        start();
        control<QComboBox>("Memomry_Size_ComboBox")->setCurrentText("16,775,168");
        // Here the driver itself turns the request down. The status goes to the rate line and not
        // to the error report, so the error list stays empty.
        control("Make_WFM_BitBtn")->click();  // above the two-channel card's memory
        QCOMPARE(rate_label(),
                 QStringLiteral("Transfer Rate (MSPS) = n/a (download failed, status 103)"));
        QVERIFY(world_->errors.isEmpty());

        // Back to a size the card can hold, so that this time the failure comes from the write and
        // not from the size check.
        control<QComboBox>("Memomry_Size_ComboBox")->setCurrentText("1,024");
        // FT_IO_ERROR has the value 4 in the D2XX interface, which is the status the label must
        // show.
        world_->device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR, 100);
        control("Make_WFM_BitBtn")->click();
        QCOMPARE(rate_label(),
                 QStringLiteral("Transfer Rate (MSPS) = n/a (download failed, status 4)"));
        QVERIFY(world_->errors.isEmpty());
    }

    // No card selected: neither button does anything.
    void without_a_selected_card_nothing_happens() {
        start();
        // Index -1 deselects in a QComboBox. The log is cleared after it, so traffic caused by the
        // change itself does not count against the buttons.
        control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(-1);
        world_->device(0).clear_log();
        const QString label = rate_label();
        control("Make_WFM_BitBtn")->click();
        control("Load_WFM_File_BitBtn")->click();
        // Load File has to give up before it asks for a file, not after.
        QCOMPARE(dialogs_->opened, 0);
        QVERIFY(world_->device(0).log().empty());
        QCOMPARE(rate_label(), label);
        QVERIFY(world_->errors.isEmpty());
    }

    // A file's samples between the chosen pads, on both models and channels; "WAIT" in red while
    // the dialog is up.
    void load_file_reaches_the_card_data() {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<int>("channel");
        QTest::newRow("two-channel CH_1") << kTwoChannel << 1;
        QTest::newRow("two-channel CH_2") << kTwoChannel << 2;
        QTest::newRow("one-channel") << kOneChannel << 1;
    }
    // The file mixes the accepted notations, decimal and "$" hexadecimal, a leading blank and both
    // line endings, so one exact memory comparison covers the parser and the download together.
    void load_file_reaches_the_card() {
        QFETCH(QString, devices);
        QFETCH(int, channel);
        start(devices.toLatin1().constData());
        check(channel == 1 ? "CH_1_RadioButton" : "CH_2_RadioButton");
        // The pads differ from each other and lie at the two ends of the 12-bit range, so swapped
        // or ignored pad settings show up in the memory.
        control<QComboBox>("Beg_Pad_Value_ComboBox")->setCurrentText("0");
        control<QComboBox>("End_Pad_Value_ComboBox")->setCurrentText("4095");
        QByteArray text;
        std::vector<std::uint16_t> expected;
        for (int i = 0; i < 64; ++i) {
            // From i = 5 on the values pass 4095: 4885 is accepted from the file and reaches the
            // card as its low 12 bits, 789. The expected list keeps the full value and framed()
            // masks it.
            const int value = (i * 977) % 65536;
            expected.push_back(static_cast<std::uint16_t>(value));
            // Every third line is hexadecimal after a blank, and odd lines end in CR LF: i = 3
            // gives 2931, written as " $b73" with CR LF.
            text +=
                (i % 3 == 0 ? " $" + QByteArray::number(value, 16) : QByteArray::number(value)) +
                (i % 2 ? "\r\n" : "\n");
        }
        dialogs_->answer = write_file("wave file.txt", text);
        QString caption_during_dialog, colour_during_dialog;
        // Captures by reference, so the dialog must open within this function; it does, during the
        // click below.
        dialogs_->on_open = [&] {
            caption_during_dialog = control("Load_WFM_File_BitBtn")->text();
            colour_during_dialog = text_colour(control("Load_WFM_File_BitBtn"));
        };
        control("Load_WFM_File_BitBtn")->click();
        QVERIFY2(world_->errors.isEmpty(), qPrintable(world_->errors.join('\n')));
        QCOMPARE(caption_during_dialog, QStringLiteral("WAIT"));
        QCOMPARE(colour_during_dialog, kRed);
        QCOMPARE(memory(channel, 64), framed(expected, per_word(), 0, 4095));
        QVERIFY(rate_label().startsWith("Transfer Rate (MSPS) = "));
        QCOMPARE(control("Load_WFM_File_BitBtn")->text(), QStringLiteral("Load File"));
        QCOMPARE(text_colour(control("Load_WFM_File_BitBtn")), kGreen);
    }

    // Cancel, or a file of another length: no download, no message, the output stays stopped.
    void load_file_cancelled_or_ignored_stays_stopped_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("lines");
        // The line count is unused in this row, because no file is written and the unset answer
        // cancels the dialog. The other two lie just below and just above 16 lines.
        QTest::newRow("cancelled") << true << 16;
        QTest::newRow("15 lines") << false << 15;
        QTest::newRow("17 lines") << false << 17;
    }
    void load_file_cancelled_or_ignored_stays_stopped() {
        QFETCH(bool, cancel);
        QFETCH(int, lines);
        start();
        run_output();
        const auto streams = card().memory().lane_streams();
        // Every line holds a valid number, so only the count can be the reason that nothing is
        // downloaded.
        if (!cancel) dialogs_->answer = write_file("short.txt", QByteArray("7\n").repeated(lines));
        control("Load_WFM_File_BitBtn")->click();
        QCOMPARE(dialogs_->opened, 1);
        QVERIFY(world_->errors.isEmpty());
        QCOMPARE(card().memory().lane_streams(), streams);
        QVERIFY(!card().sequencer().running());
        QCOMPARE(control("RUN_BitBtn")->text(), QStringLiteral("RUN"));
        QCOMPARE(control("Load_WFM_File_BitBtn")->text(), QStringLiteral("Load File"));
    }

    void load_file_errors_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // Fifteen good lines plus the bad one make 16, so the file is not passed over for its
        // length and the bad line must be reported.
        QByteArray lines = QByteArray("1\n").repeated(15);
        // A blank after the number is an error, while the test above shows that one before it is
        // accepted.
        QTest::newRow("blank after") << lines + "2047 \n"
                                     << "\"2047 \" is an invalid integer";
        QTest::newRow("empty line") << "\n" + lines << "\"\" is an invalid integer";
        // One above the 16-bit maximum of 65535. This last line has no line ending and must be
        // read all the same.
        QTest::newRow("65536") << lines + "65536"
                               << "Range check error";
        QTest::newRow("-1") << "-1\n" + lines << "Range check error";
    }
    void load_file_errors() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        start();
        run_output();
        const auto streams = card().memory().lane_streams();
        dialogs_->answer = write_file("bad.txt", text);
        control("Load_WFM_File_BitBtn")->click();
        QCOMPARE(world_->errors, QStringList{error});
        // The bad line may be the last of the file, so an unchanged stream count shows that the
        // whole text is checked before anything is sent.
        QCOMPARE(card().memory().lane_streams(), streams);
        QVERIFY(!card().sequencer().running());
        QCOMPARE(control("Load_WFM_File_BitBtn")->text(), QStringLiteral("Load File"));
    }

    void load_file_that_cannot_be_opened() {
        start();
        // The path lies in the test's own folder but the file is never written, so opening it
        // fails. The message must carry the full path.
        dialogs_->answer = world_->path("gone.txt");
        control("Load_WFM_File_BitBtn")->click();
        QCOMPARE(world_->errors,
                 QStringList{"Unable to open file \"" + world_->path("gone.txt") + "\""});
    }

    // With "External Trig" chosen, the card takes the external trigger before the dialog shows,
    // even when the dialog is then cancelled.
    void load_file_selects_the_trigger_source_first() {
        start();
        run_output();                    // auto-start: internal trigger source
        control("RUN_BitBtn")->click();  // stopped, source still internal
        QVERIFY(card().reg(qvx::Ctrl_Reg) & qvx::INT_TRIG);
        check("Ext_Trigger_RadioButton");
        // Starts as true so that the check below fails if the dialog never opens. No answer is
        // set, so the dialog is cancelled after the look at the register.
        bool internal_at_dialog = true;
        dialogs_->on_open = [&] { internal_at_dialog = card().reg(qvx::Ctrl_Reg) & qvx::INT_TRIG; };
        control("Load_WFM_File_BitBtn")->click();
        QCOMPARE(dialogs_->opened, 1);
        QVERIFY(!internal_at_dialog);
        QVERIFY(!(card().reg(qvx::Ctrl_Reg) & qvx::INT_TRIG));
    }
};

// Supplies main() with the application object that widgets need. Since the Q_OBJECT class is
// defined in a .cpp file, its moc output has to be included after the class.
QTEST_MAIN(WaveformButtonsTest)
#include "waveform_buttons_test.moc"
