// Shutdown by the Close button and by the title bar: cards closed, flag files removed, the
// application told to end.
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "gui_world.h"

using namespace qvx_test;

namespace {

void make_file(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

class ShutdownTest : public QObject {
    Q_OBJECT

  private slots:
    void close_button_and_title_bar_data() {
        QTest::addColumn<bool>("by_button");
        QTest::newRow("Close button") << true;
        QTest::newRow("title bar") << false;
    }
    void close_button_and_title_bar() {
        QFETCH(bool, by_button);
        GuiWorld world("Quorvex_E_SN00218_M2,Quorvex_Z_Thrx_B_SN232_M16");
        auto form = world.start();
        QVERIFY(world.device(0).is_open());
        QVERIFY(world.device(1).is_open());
        QVERIFY(world.file_exists("Qvx_GUI_Running.txt"));
        make_file(world.path("Qvx_CMD_Running.txt"));  // not this program's: it stays
        world.device(0).clear_log();

        QSignalSpy closed(form.get(), &TMain_Form::closed);
        if (by_button) {
            child<QPushButton>(form.get(), "Close_BitBtn")->click();
        } else {
            form->close();
        }
        QCOMPARE(closed.size(), 1);
        QVERIFY(!form->isVisible());
        QVERIFY(!world.device(0).is_open());
        QVERIFY(!world.device(1).is_open());
        QVERIFY(!world.file_exists("Qvx_GUI_Running.txt"));
        QVERIFY(world.file_exists("Qvx_CMD_Running.txt"));
        // The output is not stopped: closing the cards is all that reaches them.
        for (const auto& event : world.device(0).log()) {
            QVERIFY(event.kind == sim::WireEvent::Kind::Close);
        }
        QVERIFY(world.errors.isEmpty());
    }
};

QTEST_MAIN(ShutdownTest)
#include "shutdown_test.moc"
