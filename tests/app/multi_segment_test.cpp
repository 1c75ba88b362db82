// The multi-segment page: the table's grid, its clicks and edits, Clear, Save and Load through the
// dialog seam, the default table of window creation and of the Close button.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

#include "app/dialogs.h"
#include "driver/registers.h"
#include "driver/segments.h"
#include "gui_world.h"
#include "sim/sequencer.h"
#include "waveforms/segment_table.h"
#include "waveforms/segment_table_file.h"
#include "waveforms/segment_test_sequence.h"

using namespace qvx_test;
namespace waves = qvx::waves;

namespace {

// Dialog answers queued by the test; every question asked is recorded.
struct DialogScript {
    // Each dialog call takes the front answer. An entry without a value is a Cancel, and so is an
    // empty queue, so a test that queues nothing sees cancelled dialogs.
    std::deque<std::optional<QString>> open_answers;
    std::deque<std::optional<QString>> save_answers;
    // Answers for approve(), taken in the order of the questions. With none left the answer is No.
    std::deque<bool> approvals;
    // A filter is noted for every dialog asked for, cancelled ones included, so the size of the
    // list is also the number of dialogs opened.
    QStringList open_filters;
    QStringList save_filters;
    QStringList questions;  // "title|question"
    QStringList messages;
};

// Stands in for the file and message dialogs and answers at once from the script, so no test waits
// for a user. It holds the script by reference: the script must live for as long as these dialogs
// are installed.
class ScriptedDialogs final : public app::Dialogs {
  public:
    explicit ScriptedDialogs(DialogScript& script) : script_(script) {}
    std::optional<QString> open_file_name(QWidget*, const QString& filter) override {
        // Noted before the answer is looked up, so that a cancelled dialog leaves its trace too.
        script_.open_filters.append(filter);
        if (script_.open_answers.empty()) return std::nullopt;
        auto answer = script_.open_answers.front();
        script_.open_answers.pop_front();
        return answer;
    }
    std::optional<QString> save_file_name(QWidget*, const QString& filter) override {
        script_.save_filters.append(filter);
        if (script_.save_answers.empty()) return std::nullopt;
        auto answer = script_.save_answers.front();
        script_.save_answers.pop_front();
        return answer;
    }
    // Answers No whatever the script says, and notes the question without a title. An entry
    // lacking the "|" therefore came through here and not through approve().
    bool confirm(QWidget*, const QString& question) override {
        script_.questions.append(question);
        return false;
    }
    bool approve(QWidget*, const QString& title, const QString& question) override {
        script_.questions.append(title + QLatin1Char('|') + question);
        if (script_.approvals.empty()) return false;
        const bool answer = script_.approvals.front();
        script_.approvals.pop_front();
        return answer;
    }
    void message(QWidget*, const QString& text) override { script_.messages.append(text); }

  private:
    DialogScript& script_;
};

// A world with scripted dialogs; the toolkit's come back at the end.
class SegmentWorld : public GuiWorld {
  public:
    // The base class has set up cards, directory and error report before this body runs, and the
    // script member exists by then as well, so the dialogs may refer to it.
    explicit SegmentWorld(const std::string& devices = "Quorvex_E_SN00218_M2") : GuiWorld(devices) {
        app::install_dialogs(std::make_unique<ScriptedDialogs>(script));
    }
    // This body runs before the script member is destroyed, so the dialogs that refer to it are
    // gone in time. The base class clears up afterwards.
    ~SegmentWorld() { app::install_dialogs(nullptr); }

    // Starts the window and turns to the multi-segment page.
    std::unique_ptr<TMain_Form> start() {
        // Hides the start() of the base class, which it calls for the window and its start-up. The
        // page must be the current one before click_cell() can aim at a cell, as the grid of a
        // hidden page is not laid out for the mouse.
        auto form = GuiWorld::start();
        auto* pages = child<QTabWidget>(form.get(), "PageControl1");
        pages->setCurrentWidget(child<QWidget>(form.get(), "Multi_Segment_TabSheet"));
        return form;
    }

    // Tests fill the answers before a click and read the records after it.
    DialogScript script;
};

QTableWidget* grid(const QObject* form) {
    return child<QTableWidget>(form, "MSEG_StringGrid");
}

// Takes the column first, like the segment table, while the grid's own item() takes the row first.
// A cell without an item reads as empty.
QString cell(const QObject* form, int column, int row) {
    const QTableWidgetItem* item = grid(form)->item(row, column);
    return item ? item->text() : QString();
}

// Every cell of rows 1 to 14 (row 0 shows the titles) as the grid shows it.
waves::SegmentTable shown_table(const QObject* form) {
    waves::SegmentTable table;
    // Row 0 is not read from the grid. Just "Seg" is entered, so the longer titles shown there
    // take no part in a comparison with a table.
    table.set_cell(0, 0, "Seg");
    for (int c = 0; c < waves::kTableColumns; ++c)
        for (int r = 1; r < waves::kTableRows; ++r)
            table.set_cell(c, r, cell(form, c, r).toStdString());
    return table;
}

// Clicks the middle of the cell, as the operator would. The rectangle is in viewport coordinates
// and the viewport receives the mouse events, so the click goes there and not to the table itself.
// The cell must have an item, since its place is found through it.
void click_cell(QObject* form, int column, int row) {
    QTableWidget* table = grid(form);
    const QRect rect = table->visualItemRect(table->item(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

// Replaces what the file held. A failing QVERIFY marks the test as failed but returns just from
// this helper, and the test goes on. The file is closed, and so written out, when the function
// returns.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives empty bytes for a file that cannot be opened, the same as for an empty file. The callers
// compare with known contents, where both cases fail.
QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// A table that differs from the initial one in each kind of cell the operator can set except the
// trigger mark. Rows 3 and 4 are the two rows of one segment, so their enable mark and loop count
// agree; the file stands in the first of them.
waves::SegmentTable sample_table() {
    waves::SegmentTable table = waves::SegmentTable::initial();
    table.set_cell(waves::kEnableColumn, 3, "x");
    table.set_cell(waves::kEnableColumn, 4, "x");
    table.set_cell(waves::kFileColumn, 3, "/data/wave one.txt");
    table.set_cell(waves::kLoopColumn, 3, "4");
    table.set_cell(waves::kLoopColumn, 4, "4");
    return table;
}

// A failed read gives back a blank table, not whatever the reader may have filled in before it
// stopped.
waves::SegmentTable file_table(const QString& path) {
    waves::SegmentTable table;
    const auto result = waves::read_segment_table_file(path.toStdString(), table);
    return result.ok ? table : waves::SegmentTable();
}

// A waveform file of these samples, one per line.
QString wave_file(GuiWorld& world, const QString& name, const std::vector<std::uint16_t>& samples) {
    // Writes decimal numbers: the samples 100 and 107 become "100\n107\n". The full path returned
    // is what goes into the table's file column.
    QByteArray text;
    for (const std::uint16_t value : samples) text += QByteArray::number(value) + '\n';
    write_file(world.path(name), text);
    return world.path(name);
}

// Steps of 7 from `first`: ramp(64, 100) runs from 100 to 541. The starts used for the download
// keep the waveforms' values apart (100 to 541, 1000 to 1217, 3000 to 3665), so a block in the
// wrong place cannot go unnoticed.
std::vector<std::uint16_t> ramp(std::size_t count, std::uint16_t first) {
    std::vector<std::uint16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint16_t>(first + 7 * i);
    return samples;
}

// The table with segment k enabled on file, loop count and trigger mark, as the operator sets it.
void enable_segment(waves::SegmentTable& table, int segment, const QString& file, const char* loops,
                    bool trig) {
    // A segment takes two rows, `a` and the one below. Mark, loop count and trigger are set in
    // both, as the grid keeps them paired; the file is set in the first row.
    const int a = waves::segment_row(segment);
    for (int row : {a, a + 1}) {
        table.set_cell(waves::kEnableColumn, row, "x");
        table.set_cell(waves::kLoopColumn, row, loops);
        table.set_cell(waves::kTrigColumn, row, trig ? "x" : "");
    }
    table.set_cell(waves::kFileColumn, a, file.toStdString());
}

void append(std::vector<std::uint16_t>& to, const std::vector<std::uint16_t>& samples,
            unsigned times) {
    // `to` and `samples` must be different vectors, because insert() may move the storage that the
    // iterators of `samples` point into. Zero times adds nothing.
    for (unsigned n = 0; n < times; ++n) to.insert(to.end(), samples.begin(), samples.end());
}

// Null when the window has no push button of this name; the callers use the result unchecked.
QPushButton* button(const QObject* form, const char* name) {
    return child<QPushButton>(form, name);
}

}  // namespace

// Each test builds its own world and then the window, in that order, so that the window is
// destroyed first. The world makes its temporary directory the current one, where the window looks
// for MSeg_Default.txt at creation. A test that wants a stored table must therefore write it
// before start().
class MultiSegmentTest : public QObject {
    Q_OBJECT

  private slots:
    void grid_layout_and_initial_table() {
        SegmentWorld world;
        auto form = world.start();
        QTableWidget* table = grid(form.get());
        QCOMPARE(table->columnCount(), 6);
        QCOMPARE(table->rowCount(), 15);
        const int widths[] = {40, 35, 58, 400, 56, 110};
        for (int c = 0; c < 6; ++c) QCOMPARE(table->columnWidth(c), widths[c]);
        QCOMPARE(cell(form.get(), 0, 0), QStringLiteral("Seg"));
        QCOMPARE(cell(form.get(), 3, 0),
                 QStringLiteral("Waveform File   (example: C:\\temp\\wfm1.txt)"));
        QCOMPARE(cell(form.get(), 5, 0), QStringLiteral("Loop Cnt (0=inf)"));
        QVERIFY(shown_table(form.get()) == waves::SegmentTable::initial());

        // Goes through every cell, titles included. The column 5 cells below the title are the
        // ones that can be typed into; the other columns change by clicks or not at all.
        for (int c = 0; c < 6; ++c) {
            for (int r = 0; r < 15; ++r) {
                const QTableWidgetItem* item = table->item(r, c);
                QCOMPARE(bool(item->flags() & Qt::ItemIsEditable), c == 5 && r > 0);
                // The mask drops the vertical part of the alignment, which is not under test.
                QCOMPARE(Qt::Alignment(item->textAlignment()) & Qt::AlignHorizontal_Mask,
                         c == 3 ? Qt::AlignLeft : Qt::AlignHCenter);
                // The first two columns must be bold and italic at once, the others must not be
                // both. The title row is left out.
                if (r > 0) QCOMPARE(item->font().bold() && item->font().italic(), c <= 1);
            }
        }
        QVERIFY(!QFile::exists(world.path("MSeg_Default.txt")));  // creating it writes nothing
        QVERIFY(world.errors.isEmpty());
    }

    void default_table_is_loaded_at_creation() {
        SegmentWorld world;
        waves::SegmentTable stored = sample_table();
        stored.set_cell(waves::kLoopColumn, 14, "");  // an empty cell stays empty
        // The writer's result is true when there is an error, hence the negation here and in the
        // other tests. The last argument is the stored selection: its 3 and 5 come back below as
        // the current column and row.
        QVERIFY(!waves::write_segment_table_file(world.path("MSeg_Default.txt").toStdString(),
                                                 stored, {0, 1, 3, 5}));
        auto form = world.start();
        QVERIFY(shown_table(form.get()) == stored);
        QCOMPARE(grid(form.get())->currentRow(), 5);
        QCOMPARE(grid(form.get())->currentColumn(), 3);
        QVERIFY(world.errors.isEmpty());
    }

    void damaged_default_table_is_reported() {
        SegmentWorld world;
        // The text breaks off inside an open element, so the reader finds neither the end nor a
        // single cell.
        write_file(world.path("MSeg_Default.txt"), "<CONFIG><grid version=\"3\">");
        auto form = world.start();
        QCOMPARE(world.errors.size(), 1);
        // Only the beginning is compared, so more text may follow it. At start-up the failure goes
        // to the error report, whereas the Load button shows the same words in a message dialog.
        QVERIFY(world.errors[0].startsWith(
            QStringLiteral("Failed loading MSEG_StringGrid. Wrong file type or corrupt.")));
        QVERIFY(shown_table(form.get()) == waves::SegmentTable::initial());
        QVERIFY(form->isVisible());  // the window still comes up
    }

    void clicks_toggle_pairs_and_pick_files() {
        SegmentWorld world;
        auto form = world.start();
        waves::SegmentTable expected = waves::SegmentTable::initial();

        // A click on either row of a pair changes both: row 5 switches rows 5 and 6 on, and the
        // next click, on row 6, switches both off again.
        click_cell(form.get(), waves::kEnableColumn, 5);
        expected.set_cell(waves::kEnableColumn, 5, "x");
        expected.set_cell(waves::kEnableColumn, 6, "x");
        QVERIFY(shown_table(form.get()) == expected);

        click_cell(form.get(), waves::kEnableColumn, 6);
        expected.set_cell(waves::kEnableColumn, 5, "");
        expected.set_cell(waves::kEnableColumn, 6, "");
        QVERIFY(shown_table(form.get()) == expected);

        // Rows 1 and 2 belong to the first segment and take no trigger mark, so these two clicks
        // must change nothing. Row 3 below shows that the same column does react for the next
        // segment.
        click_cell(form.get(), waves::kTrigColumn, 1);
        click_cell(form.get(), waves::kTrigColumn, 2);
        QVERIFY(shown_table(form.get()) == expected);

        click_cell(form.get(), waves::kTrigColumn, 3);
        expected.set_cell(waves::kTrigColumn, 3, "x");
        expected.set_cell(waves::kTrigColumn, 4, "x");
        QVERIFY(shown_table(form.get()) == expected);

        // The file column: the shared open dialog; OK fills the cell, Cancel leaves it.
        const QString path = QStringLiteral("/data/Mess\u00fcng 1.txt");
        // Two answers for the two clicks that follow: a path, then a Cancel. The path has a letter
        // outside ASCII and a blank, which must both survive the way into the cell.
        world.script.open_answers = {path, std::nullopt};
        click_cell(form.get(), waves::kFileColumn, 4);
        // Unlike the marks, a file name goes just into the row clicked: row 4 gets it and row 3
        // stays empty.
        expected.set_cell(waves::kFileColumn, 4, path.toStdString());
        QVERIFY(shown_table(form.get()) == expected);
        click_cell(form.get(), waves::kFileColumn, 4);
        QVERIFY(shown_table(form.get()) == expected);
        QCOMPARE(world.script.open_filters,
                 QStringList({QStringLiteral("*.txt (*.txt)"), QStringLiteral("*.txt (*.txt)")}));

        click_cell(form.get(), waves::kFileColumn, 0);  // the title row asks for nothing
        QCOMPARE(world.script.open_filters.size(), 2);
        QVERIFY(world.errors.isEmpty());
    }

    void typed_loop_counts_are_mirrored() {
        SegmentWorld world;
        auto form = world.start();
        QTableWidget* table = grid(form.get());

        // Types into the cell's real editor, because the copying between the two rows hangs on the
        // edit and not on a text set from code. A failing QVERIFY in here leaves the lambda, not
        // the test.
        const auto type_into = [&](int row, const QString& text) {
            table->setCurrentCell(row, waves::kLoopColumn);
            table->editItem(table->item(row, waves::kLoopColumn));
            // The editor is a child of the viewport and exists just while the cell is being
            // edited. This finds the right one provided that the editor of the previous call has
            // already been deleted.
            auto* editor = table->viewport()->findChild<QLineEdit*>();
            QVERIFY(editor != nullptr);
            editor->selectAll();
            QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Return);
            QCoreApplication::processEvents();  // the editor commits and closes queued
            // processEvents() does not carry out deferred deletions. Without this line the closed
            // editor could still be found by the next call, and the keys would go to it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        // The first row of a pair leads: its 7 is copied to row 4. A 5 typed into row 4 is
        // replaced by the 7 of row 3.
        type_into(3, QStringLiteral("7"));
        QCOMPARE(cell(form.get(), 5, 3), QStringLiteral("7"));
        QCOMPARE(cell(form.get(), 5, 4), QStringLiteral("7"));
        type_into(4, QStringLiteral("5"));
        QCOMPARE(cell(form.get(), 5, 4), QStringLiteral("7"));  // the a row's value again
        QCOMPARE(cell(form.get(), 5, 3), QStringLiteral("7"));
        QVERIFY(world.errors.isEmpty());
    }

    void clear_button() {
        SegmentWorld world;
        QVERIFY(!waves::write_segment_table_file(world.path("MSeg_Default.txt").toStdString(),
                                                 sample_table()));
        auto form = world.start();
        // Makes sure that the table differs from the initial one before the click; otherwise Clear
        // could do nothing and still pass.
        QVERIFY(shown_table(form.get()) == sample_table());
        child<QPushButton>(form.get(), "Clear_Segs_BitBtn")->click();
        QVERIFY(shown_table(form.get()) == waves::SegmentTable::initial());
    }

    void save_button() {
        SegmentWorld world;
        QVERIFY(!waves::write_segment_table_file(world.path("MSeg_Default.txt").toStdString(),
                                                 sample_table()));
        auto form = world.start();
        auto* save = child<QPushButton>(form.get(), "Save_Segs_BitBtn");
        const QString target = world.path("mine.txt");

        // Cancelled dialog: nothing written.
        save->click();
        // The dialog was opened once, so the missing file below comes from the Cancel and not from
        // a button without effect.
        QCOMPARE(world.script.save_filters,
                 QStringList{QStringLiteral("Text files (*.txt *.TXT)")});
        QVERIFY(!QFile::exists(target));

        // A new file: written without a question.
        world.script.save_answers = {target};
        save->click();
        QVERIFY(world.script.questions.isEmpty());
        QVERIFY(file_table(target) == sample_table());

        // An existing file: No keeps it, Yes overwrites it.
        write_file(target, "old");
        // One path and one approval for each of the two clicks, No first and then Yes.
        world.script.save_answers = {target, target};
        world.script.approvals = {false, true};
        save->click();
        QCOMPARE(read_file(target), QByteArray("old"));
        // One question so far, with the full path in it. The file still holds "old", so the
        // question came before the file was touched.
        QCOMPARE(world.script.questions,
                 QStringList{QStringLiteral("Approval Required.|Overwrite ") + target +
                             QStringLiteral("?")});
        save->click();
        QVERIFY(file_table(target) == sample_table());
        QVERIFY(world.errors.isEmpty());

        // Folders that cannot be written: unprivileged_save_test.cpp (run as an unprivileged user).

        // A full disk (the file size limit) part-way through the write: reported, old file kept.
        write_file(target, "old");
        world.script.save_answers = {target};
        world.script.approvals = {true};
        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing beyond the size limit raises SIGXFSZ, whose default action ends the process.
        // With the signal ignored the write fails with an error instead, which is what the window
        // is to handle.
        const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // 100 bytes are less than a table file needs, so the write fails part-way. Just the soft
        // limit is lowered: a process without privileges can raise it again up to the hard limit,
        // but could not get a lowered hard limit back.
        small.rlim_cur = 100;
        // The limit holds for the whole process, the test's own output included. It is therefore
        // lifted right after the click and before the checks.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        save->click();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous_handler);
        QCOMPARE(world.errors, QStringList{QStringLiteral("Unable to write file \"") + target +
                                           QStringLiteral("\"")});
        // The old contents survive a write that broke off, so the new table must not be written
        // straight over the old file.
        QCOMPARE(read_file(target), QByteArray("old"));
        // No temporary file left beside it.
        QCOMPARE(QDir(QFileInfo(target).absolutePath())
                     .entryList({QFileInfo(target).fileName() + QStringLiteral("*")},
                                QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(target).fileName()});
    }

    void load_button() {
        SegmentWorld world;
        auto form = world.start();
        auto* load = child<QPushButton>(form.get(), "Load_Segs_BitBtn");
        const QString good = world.path("good.txt");
        QVERIFY(!waves::write_segment_table_file(good.toStdString(), sample_table()));

        // Cancelled: nothing changes, the filter stays.
        load->click();
        // With an empty script the dialog is cancelled, and the table must still be the initial
        // one.
        QVERIFY(shown_table(form.get()) == waves::SegmentTable::initial());

        // A table file: exactly its cells; the open dialog's filter changes after the OK.
        click_cell(form.get(), waves::kEnableColumn, 13);  // not in the file: ends empty
        world.script.open_answers = {good};
        load->click();
        QVERIFY(shown_table(form.get()) == sample_table());
        // Both dialogs so far had the first filter, the one cancelled and the one answered with a
        // file. The change takes effect from the next dialog on, checked below.
        QCOMPARE(world.script.open_filters,
                 QStringList({QStringLiteral("*.txt (*.txt)"), QStringLiteral("*.txt (*.txt)")}));
        world.script.open_answers = {std::nullopt};
        load->click();
        QCOMPARE(world.script.open_filters.last(), QStringLiteral("Text files (*.txt *.TXT)"));
        QVERIFY(world.script.messages.isEmpty());

        // Files that are no table files: the message, the table unchanged.
        const QString wave = world.path("wave.txt");
        write_file(wave, "2047\n4095\n");
        const QString no_version = world.path("no_version.txt");
        write_file(no_version, "<CONFIG><grid><content/></grid></CONFIG>");
        // One answer for each of the three clicks: plain numbers, a well-formed file without a
        // version, and a path where no file exists. All three lead to the same message.
        world.script.open_answers = {wave, no_version, world.path("absent.txt")};
        for (int i = 0; i < 3; ++i) load->click();
        QCOMPARE(
            world.script.messages,
            QStringList(
                3, QStringLiteral("Failed loading MSEG_StringGrid. Wrong file type or corrupt.")));
        // A refused file must leave the cells of the last good load as they were, with nothing
        // cleared before the reading succeeded.
        QVERIFY(shown_table(form.get()) == sample_table());
        QVERIFY(world.errors.isEmpty());
    }

    void close_button_saves_the_table() {
        SegmentWorld world;
        auto form = world.start();
        click_cell(form.get(), waves::kEnableColumn, 7);
        waves::SegmentTable expected = waves::SegmentTable::initial();
        // The click on row 7 has marked its partner, row 8, as well.
        expected.set_cell(waves::kEnableColumn, 7, "x");
        expected.set_cell(waves::kEnableColumn, 8, "x");
        child<QPushButton>(form.get(), "Close_BitBtn")->click();
        QVERIFY(file_table(world.path("MSeg_Default.txt")) == expected);
        QVERIFY(world.errors.isEmpty());

        // The next start finds it.
        auto again = world.start();
        // A second window in the same world and directory. It reads the file that the first
        // window's Close button has just written.
        QVERIFY(shown_table(again.get()) == expected);
    }

    void download_segments_plays_the_enabled_segments() {
        SegmentWorld world;
        // The lengths are whole blocks of 16 samples: 64, 32 and 96 samples make 4, 2 and 6
        // blocks. The end addresses expected below follow from these.
        const auto a = ramp(64, 100);
        const auto b = ramp(32, 1000);
        const auto c = ramp(96, 3000);
        waves::SegmentTable table = waves::SegmentTable::initial();
        enable_segment(table, 2, wave_file(world, "a.txt", a), "1", false);
        enable_segment(table, 4, wave_file(world, "b.txt", b), "2", true);
        enable_segment(table, 7, wave_file(world, "c.txt", c), "0", false);
        // Two files that must not be sent: one in row 1, whose segment is not enabled, and one in
        // row 4, the second row of segment 2, whose waveform comes from row 3.
        table.set_cell(waves::kFileColumn, 1,
                       wave_file(world, "off.txt", ramp(16, 5)).toStdString());
        table.set_cell(waves::kFileColumn, 4,
                       wave_file(world, "b_row.txt", ramp(16, 9)).toStdString());
        QVERIFY(
            !waves::write_segment_table_file(world.path("MSeg_Default.txt").toStdString(), table));
        auto form = world.start();
        QVERIFY(world.device(0).is_open());
        // A leading $ makes the text hexadecimal: $100 is 256. The samples of the start pad take
        // this value.
        child<QLineEdit>(form.get(), "BegVal_LabeledEdit")->setText(QStringLiteral("$100"));
        child<QLineEdit>(form.get(), "EndVal_LabeledEdit")->setText(QStringLiteral("4095"));

        // The output runs: it is stopped for the download and started again.
        button(form.get(), "RUN_BitBtn")->click();
        sim::CardFpga& card = *world.device(0).card();
        QVERIFY(card.sequencer().running());
        QCOMPARE(card.sequencer().starts(), 1u);
        // Removed so that finding the file after the download proves that the download wrote it.
        QFile::remove(world.path("MSeg_Default.txt"));

        button(form.get(), "Download_SEGS_BitBtn")->click();
        QVERIFY(world.errors.isEmpty());
        QVERIFY(card.sequencer().running());
        // The count went from 1 to 2: the output was stopped and started again, not left running
        // under the new data.
        QCOMPARE(card.sequencer().starts(), 2u);
        QCOMPARE(button(form.get(), "RUN_BitBtn")->text(), QStringLiteral("STOP"));
        QCOMPARE(button(form.get(), "Download_SEGS_BitBtn")->text(),
                 QStringLiteral("Download Segments"));
        QVERIFY(file_table(world.path("MSeg_Default.txt")) == table);  // written again

        // Codes: 16 samples a block; b waits for a trigger, so a's code carries b's repeat count;
        // c plays until stopped and the sequence loops back (Loop Count 0 selected).
        using qvx::Seg_Code;
        // The first number of a code is the segment's last block. The start pad takes blocks 0 to
        // 2 (48 samples), a the 4 blocks up to 6, b the 2 up to 8, c the 6 up to 14, and the end
        // pad the 3 up to 17.
        const std::vector<std::uint64_t> codes = {qvx::kStartPadCode,
                                                  qvx::kStartPadCode,
                                                  Seg_Code{6, 1, 2, true}.encode(),
                                                  Seg_Code{8, 1, 1, false}.encode(),
                                                  Seg_Code{14, 0, 0xFFFF, false}.encode(),
                                                  qvx::end_pad_code(17),
                                                  0};
        QCOMPARE(card.memory().codes(), codes);
        // The low part is the last block in use, 17, the same as in the end pad's code.
        QCOMPARE(card.reg(qvx::Last_QDR_CNT), 17u | 4u << 19);

        const sim::Pass pass = sim::one_pass(card);
        QVERIFY(pass.loops_back);
        // Five steps: the two start pads, a, b and c. Step 3 is therefore b, which waits for the
        // trigger and plays twice.
        QCOMPARE(pass.steps.size(), std::size_t{5});
        QVERIFY(pass.steps[3].waits_for_trigger);
        QCOMPARE(pass.steps[3].plays, 2u);
        // 48 samples of BegVal, then a once, b twice and c three times: 48 + 64 + 64 + 288 = 464
        // samples. c has no end of its own, and the 3 given to render() sets how many rounds of it
        // are rendered.
        std::vector<std::uint16_t> played(48, 0x100);
        append(played, a, 1);
        append(played, b, 2);
        append(played, c, 3);
        QCOMPARE(sim::render(card, 1, pass, 3), played);
    }

    // Each row spoils one input and leaves the others good, so the message can come just from that
    // one. The good values are loop count "1" and BegVal "2047".
    void download_errors_send_nothing_and_leave_the_output_stopped_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("loops");
        QTest::addColumn<QString>("begval");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty file") << QByteArray() << "1"
                                    << "2047"
                                    << "Range check error";
        QByteArray too_long;
        // Counts from 0 to 1,048,576 inclusive, which makes 1,048,577 lines, one more than
        // 1,048,576 (2 to the power of 20).
        for (int i = 0; i <= 1'048'576; ++i) too_long += "1\n";
        QTest::newRow("1,048,577 lines") << too_long << "1"
                                         << "2047"
                                         << "Range check error";
        QTest::newRow("not an integer") << QByteArray("1\n2x\n") << "1"
                                        << "2047"
                                        << "\"2x\" is an invalid integer";
        // 65535 is the largest value of a 16-bit sample, so 65536 is the first one refused.
        QTest::newRow("above 65535") << QByteArray("65536\n") << "1"
                                     << "2047"
                                     << "Range check error";
        QTest::newRow("loop count") << QByteArray("1\n") << "one"
                                    << "2047"
                                    << "\"one\" is an invalid integer";
        QTest::newRow("BegVal") << QByteArray("1\n") << "1"
                                << "20 47"
                                << "\"20 47\" is an invalid integer";
    }
    void download_errors_send_nothing_and_leave_the_output_stopped() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, loops);
        QFETCH(QString, begval);
        QFETCH(QString, message);
        SegmentWorld world;
        write_file(world.path("w.txt"), contents);
        waves::SegmentTable table = waves::SegmentTable::initial();
        enable_segment(table, 1, world.path("w.txt"), loops.toLatin1().constData(), false);
        QVERIFY(
            !waves::write_segment_table_file(world.path("MSeg_Default.txt").toStdString(), table));
        auto form = world.start();
        child<QLineEdit>(form.get(), "BegVal_LabeledEdit")->setText(begval);
        button(form.get(), "RUN_BitBtn")->click();
        sim::CardFpga& card = *world.device(0).card();
        // Taken after the start-up and the RUN click, so that a comparison after the failed
        // download shows whether anything was sent to the card's memory.
        const auto codes = card.memory().codes();
        const auto streams = card.memory().lane_streams();

        button(form.get(), "Download_SEGS_BitBtn")->click();
        // Exactly one report, with the text of the cause. A download that went on after the first
        // error could add a second one.
        QCOMPARE(world.errors, QStringList{message});
        QCOMPARE(card.memory().codes(), codes);
        QCOMPARE(card.memory().lane_streams(), streams);
        // The output was running before the click. It is stopped for the download, and since the
        // download failed it is not started again; the RUN button must say so.
        QVERIFY(!card.sequencer().running());
        QCOMPARE(button(form.get(), "RUN_BitBtn")->text(), QStringLiteral("RUN"));
        // The button must get its own text back after a failed download too, not just after a good
        // one.
        QCOMPARE(button(form.get(), "Download_SEGS_BitBtn")->text(),
                 QStringLiteral("Download Segments"));
    }

    void download_without_segments_or_card() {
        {
            // Each half has its own block, so that the first window and world are gone before the
            // next world configures the simulator, which both share.
            SegmentWorld world;
            auto form = world.start();
            world.device(0).clear_log();
            button(form.get(), "Download_SEGS_BitBtn")->click();  // nothing enabled: 0 segments
            sim::CardFpga& card = *world.device(0).card();
            // With no segment between them the pads follow each other: blocks 0 to 2 for the
            // start, 3 to 5 for the end, hence 5 in the end pad's code.
            QCOMPARE(card.memory().codes(),
                     (std::vector<std::uint64_t>{qvx::kStartPadCode, qvx::kStartPadCode,
                                                 qvx::end_pad_code(5), 0}));
            QVERIFY(QFile::exists(world.path("MSeg_Default.txt")));
            QVERIFY(world.errors.isEmpty());
        }
        {
            SegmentWorld world;
            auto form = world.start();
            child<QComboBox>(form.get(), "Board_Number_ComboBox")->setCurrentIndex(-1);
            world.device(0).clear_log();
            button(form.get(), "Download_SEGS_BitBtn")->click();  // no card selected
            // Without a selected card the click ends before anything is sent and before the table
            // is stored. In the first half the table was stored although no segment was enabled.
            QVERIFY(world.device(0).log().empty());
            QVERIFY(!QFile::exists(world.path("MSeg_Default.txt")));
            QVERIFY(world.errors.isEmpty());
        }
    }

    void test_msegments_sends_the_four_sines() {
        SegmentWorld world;
        auto form = world.start();
        child<QComboBox>(form.get(), "Loop_Count_ComboBox")->setCurrentIndex(1);  // "1": no loop
        button(form.get(), "Test_MSegments_BitBtn")->click();
        QVERIFY(world.errors.isEmpty());
        sim::CardFpga& card = *world.device(0).card();
        using qvx::Seg_Code;
        // Each sine has 64 samples, 4 blocks, so the last blocks go 6, 10, 14, 18 behind the start
        // pad's 0 to 2, and the end pad ends at 21. The trigger flag in the first sine's code
        // makes the second one wait, which is step 3 below.
        QCOMPARE(card.memory().codes(),
                 (std::vector<std::uint64_t>{
                     qvx::kStartPadCode, qvx::kStartPadCode, Seg_Code{6, 1, 1, true}.encode(),
                     Seg_Code{10, 1, 1, false}.encode(), Seg_Code{14, 1, 1, false}.encode(),
                     Seg_Code{18, 1, 1, false}.encode(), qvx::end_pad_code(21), 0}));
        const sim::Pass pass = sim::one_pass(card);
        // Without a loop the sequence runs into the end pad, unlike the download test, where it
        // loops back.
        QVERIFY(pass.reached_end_pad);
        QVERIFY(pass.steps[3].waits_for_trigger);
        // Periods 32, 64, 16 and 8 samples, 64 samples of each.
        std::vector<std::uint16_t> played(48, 2047);
        // The order of the periods is the order of the segments. With 48 samples of 2047 on either
        // side this makes 48 + 4 * 64 + 48 = 352 samples.
        for (unsigned period : {32u, 64u, 16u, 8u}) {
            for (std::size_t i = 0; i < 64; ++i)
                played.push_back(waves::test_sine_sample(i, period));
        }
        played.insert(played.end(), 48, 2047);
        QCOMPARE(sim::render(card, 1, pass, 1), played);
        // Fixed numbers besides the comparison above, whose expected samples come from the
        // program's own sine function. In the last index, 192 skips the first three sines of 64
        // samples. A sine starts at 2048, one above the pads' 2047.
        QCOMPARE(played[48], std::uint16_t{2048});            // sin 0
        QCOMPARE(played[48 + 8], std::uint16_t{4095});        // a quarter of period 32
        QCOMPARE(played[48 + 192 + 2], std::uint16_t{4095});  // a quarter of period 8
    }

    // A table file that cannot be written: the Close button reports it and still ends the
    // program (the window closed and its closed() sent, cards closed, its flag file removed; the
    // command mode's flag file belongs to another program and stays).
    void close_button_ends_even_when_the_table_cannot_be_saved_data() {
        // Two ways for the save to fail: the file cannot be created at all, or it breaks off while
        // being written. Each has its own message.
        QTest::addColumn<bool>("full_disk");
        QTest::newRow("a folder in the file's place") << false;
        QTest::newRow("full disk") << true;
    }
    void close_button_ends_even_when_the_table_cannot_be_saved() {
        QFETCH(bool, full_disk);
        // Two cards, because the Close button has to close every card and not just the selected
        // one.
        SegmentWorld world("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2");
        auto form = world.start();
        const QString table = world.path("MSeg_Default.txt");
        if (full_disk) {
            write_file(table, "old");
        } else {
            // A folder of the same name makes it impossible to put a file in its place. It is made
            // before start(), so the window already meets it when it looks for its table.
            QVERIFY(QDir(world.path(".")).mkdir("MSeg_Default.txt"));
        }
        write_file(world.path("Qvx_CMD_Running.txt"), "");
        // The flag file must exist while the window runs; otherwise its absence after the close
        // would prove nothing.
        QVERIFY(world.file_exists("Qvx_GUI_Running.txt"));
        QSignalSpy closed(form.get(), &TMain_Form::closed);

        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 100;
        // As in save_button: the signal is ignored so that the write fails instead of ending the
        // process, and the limit is lifted before the checks. It is lowered in the full-disk row
        // alone.
        if (full_disk) QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        button(form.get(), "Close_BitBtn")->click();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous_handler);

        // The name stands here without a folder, because the window uses MSeg_Default.txt relative
        // to the working directory. In save_button the path came from the dialog and is shown in
        // full.
        QCOMPARE(world.errors,
                 QStringList{(full_disk ? QStringLiteral("Unable to write file \"")
                                        : QStringLiteral("Unable to create file \"")) +
                             QStringLiteral("MSeg_Default.txt\"")});
        // Sent exactly once, although the save failed before the closing was finished.
        QCOMPARE(closed.size(), 1);
        QVERIFY(!form->isVisible());
        QVERIFY(!world.device(0).is_open());
        QVERIFY(!world.device(1).is_open());
        QVERIFY(!world.file_exists("Qvx_GUI_Running.txt"));
        QVERIFY(world.file_exists("Qvx_CMD_Running.txt"));
        if (full_disk) QCOMPARE(read_file(table), QByteArray("old"));
    }

    // unload_api in a command file ends the program without saving the table; the Close button
    // saves it. Both close the cards and remove the flag file.
    void unload_api_ends_without_saving_the_table() {
        SegmentWorld world;
        auto form = world.start();
        // Changes the table, so that there is something to lose when the program ends without
        // saving.
        click_cell(form.get(), waves::kEnableColumn, 7);
        child<QCheckBox>(form.get(), "Script_CheckBox")->setChecked(true);
        write_file(world.path("qvx_cmd.txt"), "unload_api\n");
        QSignalSpy closed(form.get(), &TMain_Form::closed);
        // The command file is picked up from the event loop and not by a call from here, so the
        // test waits, for 10 seconds at most, while events are handled.
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
        // The command file is gone once its command was carried out, so a later start does not
        // meet it again.
        QVERIFY(!world.file_exists("qvx_cmd.txt"));
        QVERIFY(!world.device(0).is_open());
        QVERIFY(!world.file_exists("Qvx_GUI_Running.txt"));
        QVERIFY(!QFile::exists(world.path("MSeg_Default.txt")));
        QVERIFY(world.errors.isEmpty());

        // The same change ended with the Close button is saved.
        auto again = world.start();
        click_cell(again.get(), waves::kEnableColumn, 7);
        QSignalSpy closed_again(again.get(), &TMain_Form::closed);
        button(again.get(), "Close_BitBtn")->click();
        // No waiting here: the button does its work within click(), so the signal has been counted
        // when click() returns.
        QCOMPARE(closed_again.size(), 1);
        waves::SegmentTable expected = waves::SegmentTable::initial();
        expected.set_cell(waves::kEnableColumn, 7, "x");
        expected.set_cell(waves::kEnableColumn, 8, "x");
        QVERIFY(file_table(world.path("MSeg_Default.txt")) == expected);
        QVERIFY(!world.device(0).is_open());
        QVERIFY(!world.file_exists("Qvx_GUI_Running.txt"));
    }

    // Two cards, card 2 selected: Download Segments goes to card 2 (its output stopped and
    // restarted there, card 1 untouched); Test_MSegments goes to card 1 and does not stop the
    // output of the selected card first.
    void two_cards_with_card_2_selected() {
        SegmentWorld world("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2");
        const auto a = ramp(64, 100);
        waves::SegmentTable table = waves::SegmentTable::initial();
        enable_segment(table, 1, wave_file(world, "a.txt", a), "3", false);
        QVERIFY(
            !waves::write_segment_table_file(world.path("MSeg_Default.txt").toStdString(), table));
        auto form = world.start();
        auto* selector = child<QComboBox>(form.get(), "Board_Number_ComboBox");
        selector->setCurrentIndex(1);
        // Sent by hand, since setCurrentIndex() from code does not send it. The handler of a
        // user's choice thus runs as if the operator had picked card 2.
        emit selector->activated(1);
        sim::CardFpga& card1 = *world.device(0).card();
        sim::CardFpga& card2 = *world.device(1).card();
        button(form.get(), "RUN_BitBtn")->click();
        QVERIFY(card2.sequencer().running());
        QVERIFY(!card1.sequencer().running());
        QCOMPARE(card2.sequencer().starts(), 1u);
        // What the start-up left in card 1, to be compared after the download. Together with the
        // empty log this shows that card 1 was left alone.
        const auto card1_codes = card1.memory().codes();
        world.device(0).clear_log();
        world.device(1).clear_log();

        button(form.get(), "Download_SEGS_BitBtn")->click();
        QVERIFY(world.errors.isEmpty());
        QVERIFY(world.device(0).log().empty());
        QCOMPARE(card1.memory().codes(), card1_codes);
        using qvx::Seg_Code;
        // Entry 2 is the first segment's code, behind the two start pads. It carries the 3 from
        // the table's loop column.
        QCOMPARE(Seg_Code::decode(card2.memory().codes()[2]).Loop_Count, 3u);
        QCOMPARE(card2.sequencer().starts(), 2u);  // stopped for the download, started again
        QVERIFY(card2.sequencer().running());
        std::vector<std::uint16_t> expected;
        append(expected, a, 3);
        // Looks for the 3 * 64 = 192 samples anywhere in the output. The pads around them are not
        // part of this check.
        const auto played = sim::render(card2, 1, sim::one_pass(card2), 3);
        QVERIFY(std::search(played.begin(), played.end(), expected.begin(), expected.end()) !=
                played.end());

        // Cleared again, so that the log shows what the test sequence sends to card 2, which must
        // be nothing.
        world.device(1).clear_log();
        button(form.get(), "Test_MSegments_BitBtn")->click();
        QVERIFY(world.errors.isEmpty());
        QVERIFY(world.device(1).log().empty());  // card 2's output runs on, untouched
        QVERIFY(card2.sequencer().running());
        QCOMPARE(card2.sequencer().starts(), 2u);
        // The same first code as in test_msegments_sends_the_four_sines, now in card 1 although
        // card 2 is selected.
        QCOMPARE(card1.memory().codes()[2], (Seg_Code{6, 1, 1, true}.encode()));
        // The button speaks for the selected card, and card 2 still runs.
        QCOMPARE(button(form.get(), "RUN_BitBtn")->text(), QStringLiteral("STOP"));
    }

    // The toolkit's own dialogs: saving over an existing file asks one question, the table's
    // "Approval Required.", not the save dialog's own one as well.
    void save_over_a_file_asks_once() {
        GuiWorld world("Quorvex_E_SN00218_M2");  // the toolkit's dialogs
        auto form = world.start();
        const QString target = world.path("mine.txt");
        write_file(target, "old");
        QStringList questions;
        // Counts the timer's rounds: after 500 of them, about 5 seconds at 10 ms, it stops
        // answering.
        int looks = 0;
        // Answers whatever modal window is up: the file dialog with the file, a question with Yes.
        // The timer is the test's own: it ends with the test, nothing of it fires in the next one.
        QTimer answerer;
        answerer.setInterval(10);
        // click() below does not return while a dialog is open, so the answers have to come from
        // inside the dialog's own event loop, where this timer keeps firing. The captured locals
        // outlive the timer's use, as it is stopped before the function ends.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (++looks > 500) {
                answerer.stop();
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialog->selectFile(target);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(dialog, "accept");
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Every message box is noted before it is answered. A second question from the
                // file dialog itself would be a message box as well and would lengthen the list.
                questions.append(box->windowTitle() + QLatin1Char('|') + box->text());
                box->button(QMessageBox::Yes)->click();
            }
        });
        answerer.start();
        button(form.get(), "Save_Segs_BitBtn")->click();
        answerer.stop();
        // Exactly one entry, the table's own question.
        QCOMPARE(questions, QStringList{QStringLiteral("Approval Required.|Overwrite ") + target +
                                        QStringLiteral("?")});
        // The table was not changed, so the file that held "old" now holds the initial one.
        QVERIFY(file_table(target) == waves::SegmentTable::initial());
        QVERIFY(world.errors.isEmpty());
    }

    void other_closing_does_not_save() {
        SegmentWorld world;
        auto form = world.start();
        click_cell(form.get(), waves::kEnableColumn, 7);
        // Closes the window itself, without the Close button. The click above has changed the
        // table, and still no file may appear.
        form->close();
        QVERIFY(!QFile::exists(world.path("MSeg_Default.txt")));
    }
};

// Supplies main() with an application object that can show widgets, and runs the private slots in
// order of declaration. The include below brings in the generated code of the class, needed
// because it is declared in a .cpp file.
QTEST_MAIN(MultiSegmentTest)
#include "multi_segment_test.moc"
