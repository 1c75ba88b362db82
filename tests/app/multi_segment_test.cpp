// The multi-segment page: the table's grid, its clicks and edits, Clear, Save and Load through the
// dialog seam, the default table of window creation and of the Close button.
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <deque>
#include <optional>

#include "app/dialogs.h"
#include "gui_world.h"
#include "waveforms/segment_table.h"
#include "waveforms/segment_table_file.h"

using namespace qvx_test;
namespace waves = qvx::waves;

namespace {

// Dialog answers queued by the test; every question asked is recorded.
struct DialogScript {
    std::deque<std::optional<QString>> open_answers;
    std::deque<std::optional<QString>> save_answers;
    std::deque<bool> approvals;
    QStringList open_filters;
    QStringList save_filters;
    QStringList questions;  // "title|question"
    QStringList messages;
};

class ScriptedDialogs final : public app::Dialogs {
  public:
    explicit ScriptedDialogs(DialogScript& script) : script_(script) {}
    std::optional<QString> open_file_name(QWidget*, const QString& filter) override {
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
    SegmentWorld() : GuiWorld("Quorvex_E_SN00218_M2") {
        app::install_dialogs(std::make_unique<ScriptedDialogs>(script));
    }
    ~SegmentWorld() { app::install_dialogs(nullptr); }

    // Starts the window and turns to the multi-segment page.
    std::unique_ptr<TMain_Form> start() {
        auto form = GuiWorld::start();
        auto* pages = child<QTabWidget>(form.get(), "PageControl1");
        pages->setCurrentWidget(child<QWidget>(form.get(), "Multi_Segment_TabSheet"));
        return form;
    }

    DialogScript script;
};

QTableWidget* grid(const QObject* form) {
    return child<QTableWidget>(form, "MSEG_StringGrid");
}

QString cell(const QObject* form, int column, int row) {
    const QTableWidgetItem* item = grid(form)->item(row, column);
    return item ? item->text() : QString();
}

// Every cell of rows 1 to 14 (row 0 shows the titles) as the grid shows it.
waves::SegmentTable shown_table(const QObject* form) {
    waves::SegmentTable table;
    table.set_cell(0, 0, "Seg");
    for (int c = 0; c < waves::kTableColumns; ++c)
        for (int r = 1; r < waves::kTableRows; ++r)
            table.set_cell(c, r, cell(form, c, r).toStdString());
    return table;
}

void click_cell(QObject* form, int column, int row) {
    QTableWidget* table = grid(form);
    const QRect rect = table->visualItemRect(table->item(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

waves::SegmentTable sample_table() {
    waves::SegmentTable table = waves::SegmentTable::initial();
    table.set_cell(waves::kEnableColumn, 3, "x");
    table.set_cell(waves::kEnableColumn, 4, "x");
    table.set_cell(waves::kFileColumn, 3, "/data/wave one.txt");
    table.set_cell(waves::kLoopColumn, 3, "4");
    table.set_cell(waves::kLoopColumn, 4, "4");
    return table;
}

waves::SegmentTable file_table(const QString& path) {
    waves::SegmentTable table;
    const auto result = waves::read_segment_table_file(path.toStdString(), table);
    return result.ok ? table : waves::SegmentTable();
}

}  // namespace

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

        for (int c = 0; c < 6; ++c) {
            for (int r = 0; r < 15; ++r) {
                const QTableWidgetItem* item = table->item(r, c);
                QCOMPARE(bool(item->flags() & Qt::ItemIsEditable), c == 5 && r > 0);
                QCOMPARE(Qt::Alignment(item->textAlignment()) & Qt::AlignHorizontal_Mask,
                         c == 3 ? Qt::AlignLeft : Qt::AlignHCenter);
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
        write_file(world.path("MSeg_Default.txt"), "<CONFIG><grid version=\"3\">");
        auto form = world.start();
        QCOMPARE(world.errors.size(), 1);
        QVERIFY(world.errors[0].startsWith(
            QStringLiteral("Failed loading MSEG_StringGrid. Wrong file type or corrupt.")));
        QVERIFY(shown_table(form.get()) == waves::SegmentTable::initial());
        QVERIFY(form->isVisible());  // the window still comes up
    }

    void clicks_toggle_pairs_and_pick_files() {
        SegmentWorld world;
        auto form = world.start();
        waves::SegmentTable expected = waves::SegmentTable::initial();

        click_cell(form.get(), waves::kEnableColumn, 5);
        expected.set_cell(waves::kEnableColumn, 5, "x");
        expected.set_cell(waves::kEnableColumn, 6, "x");
        QVERIFY(shown_table(form.get()) == expected);

        click_cell(form.get(), waves::kEnableColumn, 6);
        expected.set_cell(waves::kEnableColumn, 5, "");
        expected.set_cell(waves::kEnableColumn, 6, "");
        QVERIFY(shown_table(form.get()) == expected);

        click_cell(form.get(), waves::kTrigColumn, 1);
        click_cell(form.get(), waves::kTrigColumn, 2);
        QVERIFY(shown_table(form.get()) == expected);

        click_cell(form.get(), waves::kTrigColumn, 3);
        expected.set_cell(waves::kTrigColumn, 3, "x");
        expected.set_cell(waves::kTrigColumn, 4, "x");
        QVERIFY(shown_table(form.get()) == expected);

        // The file column: the shared open dialog; OK fills the cell, Cancel leaves it.
        const QString path = QStringLiteral("/data/Mess\u00fcng 1.txt");
        world.script.open_answers = {path, std::nullopt};
        click_cell(form.get(), waves::kFileColumn, 4);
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

        const auto type_into = [&](int row, const QString& text) {
            table->setCurrentCell(row, waves::kLoopColumn);
            table->editItem(table->item(row, waves::kLoopColumn));
            auto* editor = table->viewport()->findChild<QLineEdit*>();
            QVERIFY(editor != nullptr);
            editor->selectAll();
            QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Return);
            QCoreApplication::processEvents();  // the editor commits and closes queued
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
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
        world.script.save_answers = {target, target};
        world.script.approvals = {false, true};
        save->click();
        QCOMPARE(read_file(target), QByteArray("old"));
        QCOMPARE(world.script.questions,
                 QStringList{QStringLiteral("Approval Required.|Overwrite ") + target +
                             QStringLiteral("?")});
        save->click();
        QVERIFY(file_table(target) == sample_table());
        QVERIFY(world.errors.isEmpty());

        // A folder that cannot be written: the error is reported, the old file stays.
        if (::geteuid() != 0) {
            write_file(target, "old");
            QFile::setPermissions(QFileInfo(target).absolutePath(),
                                  QFile::ReadOwner | QFile::ExeOwner);
            world.script.save_answers = {target};
            world.script.approvals = {true};
            save->click();
            QFile::setPermissions(QFileInfo(target).absolutePath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QCOMPARE(world.errors, QStringList{QStringLiteral("Unable to create file \"") + target +
                                               QStringLiteral("\"")});
            QCOMPARE(read_file(target), QByteArray("old"));
        }
    }

    void load_button() {
        SegmentWorld world;
        auto form = world.start();
        auto* load = child<QPushButton>(form.get(), "Load_Segs_BitBtn");
        const QString good = world.path("good.txt");
        QVERIFY(!waves::write_segment_table_file(good.toStdString(), sample_table()));

        // Cancelled: nothing changes, the filter stays.
        load->click();
        QVERIFY(shown_table(form.get()) == waves::SegmentTable::initial());

        // A table file: exactly its cells; the open dialog's filter changes after the OK.
        click_cell(form.get(), waves::kEnableColumn, 13);  // not in the file: ends empty
        world.script.open_answers = {good};
        load->click();
        QVERIFY(shown_table(form.get()) == sample_table());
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
        world.script.open_answers = {wave, no_version, world.path("absent.txt")};
        for (int i = 0; i < 3; ++i) load->click();
        QCOMPARE(
            world.script.messages,
            QStringList(
                3, QStringLiteral("Failed loading MSEG_StringGrid. Wrong file type or corrupt.")));
        QVERIFY(shown_table(form.get()) == sample_table());
        QVERIFY(world.errors.isEmpty());
    }

    void close_button_saves_the_table() {
        SegmentWorld world;
        auto form = world.start();
        click_cell(form.get(), waves::kEnableColumn, 7);
        waves::SegmentTable expected = waves::SegmentTable::initial();
        expected.set_cell(waves::kEnableColumn, 7, "x");
        expected.set_cell(waves::kEnableColumn, 8, "x");
        child<QPushButton>(form.get(), "Close_BitBtn")->click();
        QVERIFY(file_table(world.path("MSeg_Default.txt")) == expected);
        QVERIFY(world.errors.isEmpty());

        // The next start finds it.
        auto again = world.start();
        QVERIFY(shown_table(again.get()) == expected);
    }

    void other_closing_does_not_save() {
        SegmentWorld world;
        auto form = world.start();
        click_cell(form.get(), waves::kEnableColumn, 7);
        form->close();
        QVERIFY(!QFile::exists(world.path("MSeg_Default.txt")));
    }
};

QTEST_MAIN(MultiSegmentTest)
#include "multi_segment_test.moc"
