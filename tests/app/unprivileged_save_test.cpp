// The segment table saved into a folder that takes no new file. Permissions do not bind root, so
// this test refuses to run as root: CTest runs it through tests/run_unprivileged.sh, which drops to
// an unprivileged user when it is started as root.
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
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

// The save dialog answers with the queued paths and every overwrite question with Yes.
class SaveAnswers final : public app::Dialogs {
  public:
    std::deque<QString> paths;
    std::optional<QString> open_file_name(QWidget*, const QString&) override { return {}; }
    std::optional<QString> save_file_name(QWidget*, const QString&) override {
        if (paths.empty()) return {};
        QString path = paths.front();
        paths.pop_front();
        return path;
    }
    bool confirm(QWidget*, const QString&) override { return true; }
};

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

waves::SegmentTable file_table(const QString& path) {
    waves::SegmentTable table;
    const auto result = waves::read_segment_table_file(path.toStdString(), table);
    return result.ok ? table : waves::SegmentTable();
}

void set_writable(const QString& path, bool writable) {
    const QFile::Permissions read = QFile::ReadOwner | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(path, writable ? read | QFile::WriteOwner : read));
}

}  // namespace

class UnprivilegedSaveTest : public QObject {
    Q_OBJECT

    SaveAnswers* dialogs_ = nullptr;

  private slots:
    void initTestCase() {
        QVERIFY2(::geteuid() != 0,
                 "run through tests/run_unprivileged.sh: permissions do not bind root");
    }
    void init() {
        auto dialogs = std::make_unique<SaveAnswers>();
        dialogs_ = dialogs.get();
        app::install_dialogs(std::move(dialogs));
    }
    void cleanup() { app::install_dialogs(nullptr); }

    // The Save button into a read-only folder: a writable file is written in place, a read-only
    // one is reported and kept.
    void save_button_into_a_read_only_folder() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start();
        QVERIFY(QDir(world.path(".")).mkdir("locked"));
        const QString folder = world.path("locked");
        const QString target = folder + QStringLiteral("/mine.txt");
        write_file(target, "old");
        set_writable(folder, false);

        dialogs_->paths = {target};
        child<QPushButton>(form.get(), "Save_Segs_BitBtn")->click();
        QVERIFY2(world.errors.isEmpty(), qPrintable(world.errors.join('\n')));
        QVERIFY(file_table(target) == waves::SegmentTable::initial());

        set_writable(folder, true);
        write_file(target, "old");
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner));
        set_writable(folder, false);
        dialogs_->paths = {target};
        child<QPushButton>(form.get(), "Save_Segs_BitBtn")->click();
        set_writable(folder, true);
        QCOMPARE(world.errors, QStringList{QStringLiteral("Unable to create file \"") + target +
                                           QStringLiteral("\"")});
        QCOMPARE(read_file(target), QByteArray("old"));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"mine.txt"});
    }

    // The Close button in a working folder that became read-only: the writable default table is
    // saved in place and the program ends; the flag file that cannot go is reported.
    void close_button_in_a_read_only_folder() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        QVERIFY(!waves::write_segment_table_file(world.path("MSeg_Default.txt").toStdString(),
                                                 waves::SegmentTable::initial()));
        auto form = world.start();
        auto* grid = child<QTableWidget>(form.get(), "MSEG_StringGrid");
        grid->setCurrentCell(3, waves::kEnableColumn);
        emit grid->cellClicked(3, waves::kEnableColumn);
        QVERIFY(file_table(world.path("MSeg_Default.txt")) == waves::SegmentTable::initial());
        set_writable(world.path("."), false);

        QSignalSpy closed(form.get(), &TMain_Form::closed);
        child<QPushButton>(form.get(), "Close_BitBtn")->click();
        set_writable(world.path("."), true);
        QCOMPARE(closed.size(), 1);
        QVERIFY(!world.device(0).is_open());
        QCOMPARE(world.errors.size(), 1);
        QVERIFY2(world.errors[0].startsWith("Unable to delete file \"Qvx_GUI_Running.txt\""),
                 qPrintable(world.errors[0]));
        waves::SegmentTable expected = waves::SegmentTable::initial();
        expected.set_cell(waves::kEnableColumn, 3, "x");
        expected.set_cell(waves::kEnableColumn, 4, "x");
        QVERIFY(file_table(world.path("MSeg_Default.txt")) == expected);
    }
};

QTEST_MAIN(UnprivilegedSaveTest)
#include "unprivileged_save_test.moc"
