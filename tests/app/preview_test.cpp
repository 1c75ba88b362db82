// The Preview page against simulated cards: after each kind of download (Make WFM, Load File,
// Download Segments, a command file) the envelope drawn for a channel is the one computed from
// what the simulated card's memory holds for it; a failed download keeps the picture and says so;
// the card selector switches pictures; wheel, drag, double-click and the status line.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>
#include <optional>
#include <thread>
#include <vector>

#include "../waveforms/picture/picture_probe.h"
#include "app/dialogs.h"
#include "app/preview_page.h"
#include "commands/interpreter.h"
#include "driver/quorvex_api.h"
#include "gui_world.h"
#include "waveforms/segment_table.h"
#include "waveforms/segment_table_file.h"

using namespace qvx_test;
namespace waves = qvx::waves;

namespace {

// The tests on this device string expect two channels, so the Preview page holds two pictures for
// it.
constexpr const char* kTwoChannel = "Quorvex_E_SN00218_M2@FT1A2B3C";
// A comma separates the devices. The first is card index 0 with two channels, the second card
// index 1 with one channel.
constexpr const char* kTwoCards = "Quorvex_E_SN00218_M2@FT1A2B3C,Quorvex_Z_ThrxB_SN0316_M16";

// Stands in for the modal dialogs, which would block a test. A test sets answer before it clicks a
// button that opens a file; saving is answered with no name and a confirmation with no.
class ScriptedDialogs final : public app::Dialogs {
  public:
    std::optional<QString> answer;
    std::optional<QString> open_file_name(QWidget*, const QString&) override { return answer; }
    std::optional<QString> save_file_name(QWidget*, const QString&) override { return {}; }
    bool confirm(QWidget*, const QString&) override { return false; }
};

// What a channel plays according to the card's memory: its lanes hold 14 words of start pad, the
// samples, then the end pad; the sequencer plays three blocks of each pad.
struct MemoryTimeline {
    // Samples of pad at each end. Position 0 is the first waveform sample, so the start pad has
    // negative positions.
    std::int64_t pad = 0;
    std::vector<std::uint16_t> codes;  // timeline position p at index p + pad

    // Takes the half-open span from first to end and clips it to the timeline; a span wholly
    // outside gives an empty range. With a pad of 48 and 1,024 samples there are 1,120 codes, for
    // positions -48 to 1,071.
    waves::CodeRange range(std::int64_t first, std::int64_t end) const {
        waves::CodeRange r;
        for (std::int64_t p = std::max(first, -pad);
             p < std::min(end, static_cast<std::int64_t>(codes.size()) - pad); ++p) {
            r.add(codes[static_cast<std::size_t>(p + pad)]);
        }
        return r;
    }
};

// Builds the timeline for a channel whose own download is the one in force. It reads the simulated
// memory, not the samples the test supplied, so a picture can only match what reached the card.
MemoryTimeline from_memory(const sim::CardFpga& card, unsigned channel, std::size_t samples) {
    const std::size_t per_word = card.memory().samples_per_word();
    // The last sample used below lies in word 14 + samples / per_word, so this length reaches past
    // it.
    const auto memory = card.memory().samples(channel, 0, 29 + samples / per_word);
    MemoryTimeline t;
    // Three blocks make 96 samples on a one-channel card and 48 on a two-channel card.
    t.pad = 3 * (card.one_channel() ? 32 : 16);
    // The pads are taken as constant: one sample is repeated for the start pad, and the one just
    // after the waveform for the end pad.
    t.codes.assign(static_cast<std::size_t>(t.pad), memory.at(0));
    t.codes.insert(t.codes.end(), memory.begin() + static_cast<std::ptrdiff_t>(14 * per_word),
                   memory.begin() + static_cast<std::ptrdiff_t>(14 * per_word + samples));
    t.codes.insert(t.codes.end(), static_cast<std::size_t>(t.pad),
                   memory.at(14 * per_word + samples));
    return t;
}

// What a two-channel card's channel plays when the code list in force has `played` samples
// between its pads: its lanes' first word's pad, then its lanes from word 14 on, end pad blocks
// included, whatever download wrote them.
MemoryTimeline played_memory(const sim::CardFpga& card, unsigned channel, std::size_t played) {
    const std::size_t per_word = card.memory().samples_per_word();
    MemoryTimeline t;
    t.pad = 3 * 16;
    // The closing 48 positions are read from the lanes as they stand, not filled with a repeated
    // value. If the lanes hold a longer waveform, its next samples appear there instead of an end
    // pad.
    const std::size_t end = 14 * per_word + played + static_cast<std::size_t>(t.pad);
    // The extra word covers a last word that is only partly used, so the iterator at end stays
    // inside the vector.
    const auto memory = card.memory().samples(channel, 0, end / per_word + 1);
    t.codes.assign(static_cast<std::size_t>(t.pad), memory.at(0));
    t.codes.insert(t.codes.end(), memory.begin() + static_cast<std::ptrdiff_t>(14 * per_word),
                   memory.begin() + static_cast<std::ptrdiff_t>(end));
    return t;
}

// Pixels other than the background in an area.
int marked_pixels(const QImage& image, const QRect& area) {
    int marked = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != QColor(Qt::white)) ++marked;
        }
    }
    return marked;
}

QString wave_text(const std::vector<std::uint16_t>& samples) {
    QString text;
    for (const auto v : samples) text += QString::number(v) + QLatin1Char('\n');
    return text;
}

// The codes wrap within 0 to 4095, so a step close to 4096 counts down: from 4000 with step 4093
// the next code is 8093 - 4096 = 3997.
std::vector<std::uint16_t> ramp(std::size_t count, std::uint16_t first, std::uint16_t step) {
    std::vector<std::uint16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::uint16_t>((first + step * i) % 4096);
    }
    return samples;
}

}  // namespace

// Each test calls start(), acts through the window's named controls or the command interpreter,
// calls show_preview(), and then compares the canvas with the simulated card's memory.
class PreviewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GuiWorld> world_;
    std::unique_ptr<TMain_Form> form_;
    // Borrowed: start() hands the ownership to install_dialogs(), and cleanup() replaces the
    // installed object.
    ScriptedDialogs* dialogs_ = nullptr;

    // A world that the test has already made is kept, and devices is then ignored. This lets a
    // test put files in place before the window starts and reads them.
    void start(const char* devices = kTwoChannel) {
        if (!world_) world_ = std::make_unique<GuiWorld>(devices);
        auto dialogs = std::make_unique<ScriptedDialogs>();
        // The pointer is taken first because the move below leaves the unique_ptr null.
        dialogs_ = dialogs.get();
        app::install_dialogs(std::move(dialogs));
        form_ = world_->start();
    }
    template <class Widget = QPushButton>
    Widget* control(const char* name) const {
        return child<Widget>(form_.get(), name);
    }
    app::PreviewPage* page() const {
        return child<app::PreviewPage>(form_.get(), "Preview_TabSheet");
    }
    app::PreviewCanvas* canvas() const { return page()->canvas(); }
    // The index counts from 0, while the driver calls and keeps_samples() number cards from 1:
    // card(1) here is card 2 there.
    sim::CardFpga& card(std::size_t index = 0) { return *world_->device(index).card(); }

    // Processing the events also delivers notifications queued for the window's thread, so tests
    // call this after a download even when the page is already in front.
    void show_preview() {
        control<QTabWidget>("PageControl1")->setCurrentWidget(page());
        QCoreApplication::processEvents();
    }
    // The size is the combo box's text with its thousands comma, such as "8,192". A channel other
    // than 1 selects channel 2.
    void make_wfm(const char* size, int channel) {
        control<QComboBox>("Memomry_Size_ComboBox")->setCurrentText(QString::fromLatin1(size));
        control<QRadioButton>(channel == 1 ? "CH_1_RadioButton1" : "CH_2_RadioButton1")->click();
        control("Make_WFM_BitBtn")->click();
    }
    // The world must exist, as it supplies the directory. The QFile closes on return, so the text
    // is written out before the caller uses the path.
    QString write_file(const QString& name, const QString& text) {
        QFile file(world_->path(name));
        file.open(QIODevice::WriteOnly);
        file.write(text.toLatin1());
        return world_->path(name);
    }

    // The drawn envelope of plot `index` equals the one the card's memory gives, column by column.
    int check_drawn(int index, const MemoryTimeline& expected) {
        const QImage image = canvas()->grab().toImage();
        const QRect plot = canvas()->layout().plots.at(static_cast<std::size_t>(index));
        const waves::ViewWindow view = canvas()->view();
        int drawn = 0;
        for (int c = 0; c < plot.width(); ++c) {
            const waves::ColumnSpan span = waves::column_span(view, c);
            const waves::CodeRange r = expected.range(span.first, span.end);
            const auto rows = trace_rows(image, plot, plot.left() + c);
            // A column beyond the timeline must stay without a trace; it is skipped and not
            // counted.
            if (r.empty()) {
                if (rows) {
                    qWarning("column %d: drawn where the card plays nothing", c);
                    return -1;
                }
                continue;
            }
            // Image rows grow downwards, so the highest code gives the first row and the lowest
            // code the last.
            const std::pair expected_rows(waves::code_y(plot, r.hi), waves::code_y(plot, r.lo));
            // An empty optional differs from every pair, so a missing trace fails here too and is
            // reported as -1..-1.
            if (rows != expected_rows) {
                qWarning("column %d: drawn %d..%d, the card's memory gives %d..%d", c,
                         rows ? rows->first : -1, rows ? rows->second : -1, expected_rows.first,
                         expected_rows.second);
                return -1;
            }
            ++drawn;
        }
        return drawn;
    }
    // The whole picture, then zoomed in about a column and dragged.
    void check_at_several_zooms(int index, const MemoryTimeline& expected) {
        // The minimum keeps the comparison from passing on a nearly blank plot. The zoomed views
        // below need only match. A failed QVERIFY leaves just this helper, so the calling test
        // goes on although it is already marked as failed.
        QVERIFY(check_drawn(index, expected) > 20);
        const waves::ViewLimits limits = canvas()->limits();
        // The factor asks for a fortieth of the samples per column, so the same memory is checked
        // at a much finer scale around column 300.
        canvas()->set_view(waves::zoom_at(canvas()->view(), limits, 300, 1.0 / 40));
        QVERIFY(check_drawn(index, expected) >= 0);
        canvas()->set_view(waves::pan(canvas()->view(), limits, -123));
        QVERIFY(check_drawn(index, expected) >= 0);
        // Puts the full view back, which the callers' later checks of this canvas start from.
        canvas()->set_view(waves::show_all(limits));
    }

  private slots:
    void cleanup() {
        // QtTest runs this after each test, failed or not. The window goes first because it works
        // on the world's simulated cards, and the dialogs stay installed until it is gone.
        form_.reset();
        world_.reset();
        app::install_dialogs(nullptr);
    }

    void the_fourth_page_follows_the_three() {
        start();
        auto* pages = control<QTabWidget>("PageControl1");
        QStringList visible;
        for (int i = 0; i < pages->count(); ++i) {
            // The tab widget can hold hidden pages, so the count of visible tabs is compared, not
            // count().
            if (pages->isTabVisible(i)) visible << pages->tabText(i);
        }
        QCOMPARE(visible.size(), 4);
        QCOMPARE(visible.last(), QStringLiteral("Preview"));
        QCOMPARE(pages->widget(pages->count() - 1), page());
        show_preview();
        // Nothing downloaded yet: both channels say so; the clock is the card's.
        QCOMPARE(canvas()->pictures().size(), std::size_t{2});
        for (const auto& picture : canvas()->pictures()) QVERIFY(picture.wave == nullptr);
        QCOMPARE(canvas()->clock_hz(), card().synth().sample_clock_hz());
        QVERIFY(canvas()->clock_hz() > 0);
        // The rate is set through the driver, past the window's own controls.
        Quorvex_SetClkRate(1, 1.234e9);
        show_preview();
        // The page is already current, so selecting it again changes nothing. Leaving for another
        // tab and coming back shows it anew, and from then on its clock must be the card's.
        control<QTabWidget>("PageControl1")->setCurrentIndex(1);
        show_preview();
        // The expected value is the synthesizer's own rate, not the 1.234e9 that was requested.
        QCOMPARE(canvas()->clock_hz(), card().synth().sample_clock_hz());
    }

    // The card keeps one code list for both channels: each download to one channel makes the
    // other play its lanes under the new code list, and its band says so.
    void make_wfm_on_both_channels() {
        start();
        make_wfm("8,192", 1);
        QVERIFY(world_->errors.isEmpty());
        show_preview();
        QVERIFY(canvas()->pictures()[1].wave == nullptr);
        check_at_several_zooms(0, from_memory(card(), 1, 8192));

        // A different shape and length keep the two channels' pictures distinguishable.
        control<QRadioButton>("Type_WFM_RadioGroup_1")->click();  // square
        make_wfm("1,024", 2);
        show_preview();
        // Channel 1's lanes still hold 8,192 samples but play for 1,024. Its last 48 positions are
        // therefore samples 1,024 to 1,071 of the old waveform, not its end pad.
        check_at_several_zooms(0, played_memory(card(), 1, 1024));
        check_at_several_zooms(1, from_memory(card(), 2, 1024));
        const waves::PlayedWave* first = canvas()->pictures()[0].wave;
        QCOMPARE(first->size(), 1024);
        QCOMPARE(waves::code_list_note(*first), std::string("plays under CH2's code list"));
        QCOMPARE(waves::code_list_note(*canvas()->pictures()[1].wave), std::string());
        // The note at the right end of channel 1's label strip; channel 2's strip has none.
        const QImage image = canvas()->grab().toImage();
        const auto right_end = [&](int index) {
            QRect strip = canvas()->layout().label_strips.at(static_cast<std::size_t>(index));
            // As right() is inclusive, the strip becomes 151 pixels wide.
            strip.setLeft(strip.right() - 150);
            return strip;
        };
        // The margin of 40 pixels means that small differences between the strips do not pass for
        // the note.
        QVERIFY(marked_pixels(image, right_end(0)) > marked_pixels(image, right_end(1)) + 40);

        make_wfm("1,024", 1);
        show_preview();
        check_at_several_zooms(0, from_memory(card(), 1, 1024));
        // Both downloads are 1,024 long now, yet channel 2 must still carry the note: it tells
        // whose code list is in force, not whether the lengths differ.
        check_at_several_zooms(1, played_memory(card(), 2, 1024));
        QCOMPARE(waves::code_list_note(*canvas()->pictures()[1].wave),
                 std::string("plays under CH1's code list"));
    }

    void load_file_with_its_pads() {
        start();
        const auto samples = ramp(2048, 5, 3);
        // The answer has to be in place before the click on the load button asks for a file name.
        dialogs_->answer = write_file(QStringLiteral("ramp.txt"), wave_text(samples));
        control<QRadioButton>("CH_2_RadioButton")->click();
        // The ramp starts at 5 and ends at (5 + 3 * 2047) % 4096 = 2050, so neither pad value
        // equals the sample beside it and swapped or missing pads show up.
        control<QComboBox>("Beg_Pad_Value_ComboBox")->setCurrentText(QStringLiteral("0"));
        control<QComboBox>("End_Pad_Value_ComboBox")->setCurrentText(QStringLiteral("4095"));
        control("Load_WFM_File_BitBtn")->click();
        QVERIFY(world_->errors.isEmpty());
        show_preview();
        const MemoryTimeline expected = from_memory(card(), 2, samples.size());
        // Checks the memory itself first; otherwise a picture and a memory with the same wrong
        // pads would agree.
        QCOMPARE(expected.codes.front(), std::uint16_t{0});
        QCOMPARE(expected.codes.back(), std::uint16_t{4095});
        check_at_several_zooms(1, expected);
    }

    void download_segments_shows_the_sequence() {
        // The table the window loads at start: three segments, the second waiting for a trigger.
        world_ = std::make_unique<GuiWorld>(kTwoChannel);
        // The lengths 256, 512 and 128 put the segment starts at 0, 256 and 768 and the end at
        // 896, the figures checked below.
        const auto a = ramp(256, 0, 16);
        const auto b = ramp(512, 4000, 4093);
        const auto c = ramp(128, 2047, 1);
        waves::SegmentTable table = waves::SegmentTable::initial();
        const struct {
            const std::vector<std::uint16_t>* samples;
            const char* loops;
            bool trig;
        } segments[] = {{&a, "2", false}, {&b, "7", true}, {&c, "0", false}};
        for (int k = 0; k < 3; ++k) {
            const QString file =
                write_file(QStringLiteral("seg%1.txt").arg(k), wave_text(*segments[k].samples));
            // Segments count from 1 in the table and take two rows each. The flags and loops go
            // into both rows, the file name into the first only.
            const int row = waves::segment_row(k + 1);
            for (const int r : {row, row + 1}) {
                table.set_cell(waves::kEnableColumn, r, "x");
                table.set_cell(waves::kLoopColumn, r, segments[k].loops);
                table.set_cell(waves::kTrigColumn, r, segments[k].trig ? "x" : "");
            }
            table.set_cell(waves::kFileColumn, row, file.toStdString());
        }
        // The result is true on an error. The file must be written before start(), since the
        // window reads it while starting.
        QVERIFY(!waves::write_segment_table_file(world_->path("MSeg_Default.txt").toStdString(),
                                                 table, {}));
        start();
        control<QLineEdit>("BegVal_LabeledEdit")->setText(QStringLiteral("300"));
        control<QLineEdit>("EndVal_LabeledEdit")->setText(QStringLiteral("3900"));
        control("Download_SEGS_BitBtn")->click();
        // Comparing with an empty list, rather than testing isEmpty(), makes a failure print the
        // difference.
        QCOMPARE(world_->errors, QStringList{});
        show_preview();

        const waves::PlayedWave* wave = canvas()->pictures()[0].wave;
        QVERIFY(wave != nullptr);
        QCOMPARE(wave->segments.size(), std::size_t{3});
        QCOMPARE(wave->segments[1].first, 256);
        QCOMPARE(wave->segments[2].first, 768);
        QCOMPARE(waves::segment_label(wave->segments[1], false), std::string("loops 7, trig wait"));
        const MemoryTimeline expected = from_memory(card(), 1, 896);
        QCOMPARE(expected.codes.front(), std::uint16_t{300});
        QCOMPARE(expected.codes.back(), std::uint16_t{3900});
        check_at_several_zooms(0, expected);
        // The boundaries drawn where the segments start.
        const QImage image = canvas()->grab().toImage();
        const QRect strip = canvas()->layout().label_strips[0];
        // Three segments give four boundaries, as the end of the last one is drawn too. The full
        // view restored by check_at_several_zooms() is what keeps all four in the strip.
        for (const double boundary : {0.0, 256.0, 768.0, 896.0}) {
            const int x =
                strip.left() + static_cast<int>(std::floor(canvas()->view().column_of(boundary)));
            QVERIFY(has_colour(image, QRect(x, strip.top(), 1, strip.height()),
                               waves::kBoundaryColour));
        }
    }

    // The debug page's fixed test sequence: four segments of 64 samples, the second waiting.
    void test_msegments_sequence() {
        start();
        control("Test_MSegments_BitBtn")->click();
        QVERIFY(world_->errors.isEmpty());
        show_preview();
        const waves::PlayedWave* wave = canvas()->pictures()[0].wave;
        QVERIFY(wave != nullptr);
        QCOMPARE(wave->size(), 256);
        QCOMPARE(wave->segments.size(), std::size_t{4});
        // Index 1 is the second segment, the one that waits.
        QVERIFY(wave->segments[1].trig_wait);
        check_at_several_zooms(0, from_memory(card(), 1, 256));
    }

    void command_file_download_from_another_thread() {
        start();
        const auto samples = ramp(4096, 100, 11);
        // The space in the name makes the command below quote it.
        write_file(QStringLiteral("cmd wave.txt"), wave_text(samples));
        // The interpreter on a thread of its own, as a server may run it: the page changes only
        // when the window's thread takes the notification.
        qvx::cmd::FileOutcome outcome;
        // The outcome is written on the other thread and read only after join(), so the two
        // threads do not race on it.
        std::thread server([&outcome] {
            outcome = qvx::cmd::run_command_text(
                "CreateSingleSegment 1 2 4096 3 17 4000 \"cmd wave.txt\" 0\n");
        });
        // Joining blocks the window's thread without running its event loop, so a queued
        // notification is still pending at the check below.
        server.join();
        QVERIFY(!outcome.error);
        QVERIFY(canvas()->pictures()[1].wave == nullptr);  // not yet on the window's thread
        show_preview();                                    // delivers the queued notification
        QVERIFY(canvas()->pictures()[1].wave != nullptr);
        // The 3 comes from the command, which also names channel 2 and 4096 samples.
        QCOMPARE(canvas()->pictures()[1].wave->segments.at(0).loops, 3u);
        check_at_several_zooms(1, from_memory(card(), 2, samples.size()));
    }

    void failed_download_keeps_the_picture() {
        start();
        make_wfm("1,024", 1);
        show_preview();
        const waves::PlayedWave* before = canvas()->pictures()[0].wave;
        // Makes the next 100 writes to the device fail. The new shape and size chosen below would
        // be visible if the failed download reached the picture.
        world_->device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR, 100);
        control<QRadioButton>("Type_WFM_RadioGroup_2")->click();
        make_wfm("2,048", 1);
        show_preview();
        // The same address shows that the wave was kept, not rebuilt.
        QCOMPARE(canvas()->pictures()[0].wave, before);
        // 4 is the D2XX value of FT_IO_ERROR, the status injected above.
        QCOMPARE(canvas()->pictures()[0].failed_status, std::optional<std::int32_t>(4));
        // The card still holds the last good one.
        QVERIFY(check_drawn(0, from_memory(card(), 1, 1024)) > 100);
        const QImage image = canvas()->grab().toImage();
        QVERIFY(has_tint(image, canvas()->layout().label_strips[0], waves::kFailureColour));
        QVERIFY(!has_tint(image, canvas()->layout().label_strips[1], waves::kFailureColour));

        // The next good download clears the mark.
        world_->device(0).fail_next(sim::Op::Write, d2xx::FT_IO_ERROR, 0);
        make_wfm("2,048", 1);
        show_preview();
        QVERIFY(!canvas()->pictures()[0].failed_status);
        QVERIFY(check_drawn(0, from_memory(card(), 1, 2048)) > 100);
    }

    void switching_cards_switches_pictures() {
        start(kTwoCards);
        make_wfm("1,024", 1);  // card 1, two channels
        auto* selector = control<QComboBox>("Board_Number_ComboBox");
        selector->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), Qt's signal for a user's choice, so the
        // handler is called here directly.
        form_->Board_Number_ComboBoxChange();
        control<QRadioButton>("Type_WFM_RadioGroup_3")->click();  // saw
        make_wfm("4,096", 1);                                     // card 2, one channel
        QVERIFY(world_->errors.isEmpty());
        show_preview();
        QCOMPARE(canvas()->pictures().size(), std::size_t{1});
        check_at_several_zooms(0, from_memory(card(1), 1, 4096));
        QVERIFY(page()->keeps_samples(2, 1));
        QVERIFY(!page()->keeps_samples(1, 1));  // not the selected card: the pyramid alone

        // This time no handler is called: the page has to follow the index change by itself.
        selector->setCurrentIndex(0);
        QCoreApplication::processEvents();
        QCOMPARE(canvas()->pictures().size(), std::size_t{2});
        QCOMPARE(canvas()->pictures()[0].wave->size(), 1024);
        QVERIFY(canvas()->pictures()[1].wave == nullptr);
        QVERIFY(!page()->keeps_samples(2, 1));
        // Whole blocks only, but at this zoom each column covers one block or more of them: the
        // drawn envelope holds the card's.
        const QImage image = canvas()->grab().toImage();
        const QRect plot = canvas()->layout().plots[0];
        const MemoryTimeline memory = from_memory(card(0), 1, 1024);
        // Every seventh column is sampled.
        for (int c = 0; c < plot.width(); c += 7) {
            const auto span = waves::column_span(canvas()->view(), c);
            const waves::CodeRange r = memory.range(span.first, span.end);
            const auto rows = trace_rows(image, plot, plot.left() + c);
            QVERIFY(rows);
            // Containment replaces the exact match used elsewhere: the drawn top may lie above the
            // exact row, and the drawn bottom below it, but not inside.
            QVERIFY(rows->first <= waves::code_y(plot, r.hi));
            QVERIFY(rows->second >= waves::code_y(plot, r.lo));
        }
    }

    void wheel_drag_double_click_and_the_status_line() {
        start();
        make_wfm("8,192", 1);
        show_preview();
        app::PreviewCanvas* view = canvas();
        const QRect plot = view->layout().plots[0];
        const QPoint at(plot.left() + 200, plot.center().y());
        const double under = view->view().position_at(200);
        // One wheel notch is 120 units, so this turns the wheel by five.
        QWheelEvent wheel(at, view->mapToGlobal(at), {}, {0, 120 * 5}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &wheel);
        QVERIFY(view->view().per_column < waves::show_all(view->limits()).per_column / 2);
        // The zoom is anchored at the pointer: the position under column 200 stays where it was.
        QVERIFY(std::abs(view->view().position_at(200) - under) < 1e-6);

        const double first = view->view().first;
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        QTest::mouseMove(view, at + QPoint(-50, 0));
        QTest::mouseRelease(view, Qt::LeftButton, {}, at + QPoint(-50, 0));
        // Dragging 50 pixels to the left moves the view 50 columns later, measured at the zoomed
        // scale.
        QVERIFY(std::abs(view->view().first - (first + 50 * view->view().per_column)) < 1e-6);

        // The status line: the sample under the pointer, its time and the card's code there.
        QTest::mouseMove(view, at);
        // Rounding down gives the sample whose span contains the pointer: position 12.7 belongs to
        // sample 12.
        const auto sample = static_cast<std::int64_t>(std::floor(view->view().position_at(200)));
        const MemoryTimeline memory = from_memory(card(), 1, 8192);
        const QString status = child<QLabel>(form_.get(), "Preview_Status_Label")->text();
        QVERIFY2(status.startsWith(QStringLiteral("sample %1   time ").arg(sample)),
                 qPrintable(status));
        QVERIFY2(
            status.endsWith(QStringLiteral("code CH1 %1").arg(memory.range(sample, sample + 1).lo)),
            qPrintable(status));

        QTest::mouseDClick(view, Qt::LeftButton, {}, at);
        QCOMPARE(view->view(), waves::show_all(view->limits()));
    }
};

// The .moc include after this is needed because a class with Q_OBJECT is defined in a source file,
// not a header.
QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
