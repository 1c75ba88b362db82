// Script mode and the command file in the window: the check box, the example-script button, the
// 1 ms poll, errors through the general error report, unload_api, and SIGTERM.
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <functional>
#include <utility>

#include "app/quit_signals.h"
#include "gui_world.h"

using namespace qvx_test;

namespace {

void write(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A general error report whose message box lets the event loop run, as the real one does.
class SpinningReport final : public app::ErrorReport {
  public:
    SpinningReport(QStringList& sink, std::function<void()> while_open)
        : sink_(sink), while_open_(std::move(while_open)) {}
    void show(const QString& text) override {
        sink_.append(text);
        if (while_open_) std::exchange(while_open_, nullptr)();
    }

  private:
    QStringList& sink_;
    std::function<void()> while_open_;
};

}  // namespace

class ScriptModeTest : public QObject {
    Q_OBJECT

  private slots:
    void check_box_switches_poll_and_button() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start();
        auto* timer = child<QTimer>(form.get(), "CMD_Timer");
        auto* box = child<QCheckBox>(form.get(), "Script_CheckBox");
        auto* button = child<QPushButton>(form.get(), "Run_Script_BitBtn");
        QCOMPARE(box->text(), QString("Enable Script Mode"));
        QCOMPARE(button->text(), QString("Run Example Script \"test.txt\""));
        QVERIFY(!timer->isActive());
        QVERIFY(!button->isEnabled());

        box->click();
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1);
        QVERIFY(button->isEnabled());
        box->click();
        QVERIFY(!timer->isActive());
        QVERIFY(!button->isEnabled());
    }

    void example_script_runs_on_the_next_ticks() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start();
        write(world.path("test.txt"), "Stop 1\nRun 1 False\n");
        auto* button = child<QPushButton>(form.get(), "Run_Script_BitBtn");
        child<QCheckBox>(form.get(), "Script_CheckBox")->click();
        world.device(0).clear_log();

        button->click();
        QTRY_VERIFY(!world.file_exists("qvx_cmd.txt"));
        QVERIFY(world.file_exists("test.txt"));
        QCOMPARE(world.device(0).card()->sequencer().starts(), 1u);
        QCOMPARE(world.device(0).card()->sequencer().soft_triggers(), 0u);
        QVERIFY(world.device(0).card()->sequencer().running());
        QVERIFY(world.errors.isEmpty());
    }

    void missing_example_script_does_nothing() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start();
        child<QCheckBox>(form.get(), "Script_CheckBox")->click();
        world.device(0).clear_log();
        child<QPushButton>(form.get(), "Run_Script_BitBtn")->click();
        QVERIFY(!world.file_exists("qvx_cmd.txt"));
        // Two polls later a copied file would have been run, and its message boxes posted.
        QSignalSpy polls(child<QTimer>(form.get(), "CMD_Timer"), &QTimer::timeout);
        QTRY_VERIFY(polls.size() >= 2);
        QVERIFY(handle_posted_events(form.get()));
        QVERIFY(!world.file_exists("qvx_cmd.txt"));
        QVERIFY(world.device(0).log().empty());
        QVERIFY(world.errors.isEmpty());
    }

    void error_is_reported_and_ticks_go_on_while_it_is_shown() {
        GuiWorld world("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2");
        auto form = world.start();
        QVERIFY(world.device(1).is_open());
        // While the first error is on screen, the next file is taken and run.
        const QString next = world.path("qvx_cmd.txt");
        QStringList shown;
        app::install_error_report(std::make_unique<SpinningReport>(shown, [&] {
            write(next, "Close 2\n");
            QTRY_VERIFY(!QFileInfo::exists(next));
        }));
        write(next, "Close 1\nOpen x\nClose 2\n");
        child<QCheckBox>(form.get(), "Script_CheckBox")->click();
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.first(), QString("\"x\" is an invalid integer"));
        QVERIFY(!world.device(0).is_open());  // the line before the error ran
        QVERIFY(!world.device(1).is_open());  // closed by the second file, not the first
        QVERIFY(child<QTimer>(form.get(), "CMD_Timer")->isActive());
    }

    void unload_api_closes_as_the_title_bar_does() {
        GuiWorld world("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2");
        auto form = world.start({"cmd"});
        QVERIFY(world.file_exists("Qvx_CMD_Running.txt"));
        QSignalSpy closed(form.get(), &TMain_Form::closed);
        write(world.path("qvx_cmd.txt"), "Stop 1\nunload_api\nRun 2\n");
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!world.file_exists("qvx_cmd.txt"));
        QVERIFY(!world.file_exists("Qvx_CMD_Running.txt"));
        QVERIFY(!world.device(0).is_open());
        QVERIFY(!world.device(1).is_open());
        QCOMPARE(world.device(1).card()->sequencer().starts(), 0u);
        QVERIFY(world.errors.isEmpty());
    }

    void sigterm_closes_as_the_title_bar_does() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start();
        QVERIFY(world.file_exists("Qvx_GUI_Running.txt"));
        app::QuitSignals signals_;
        connect(&signals_, &app::QuitSignals::quitRequested, form.get(), &QWidget::close);
        QSignalSpy closed(form.get(), &TMain_Form::closed);
        std::raise(SIGTERM);
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!world.file_exists("Qvx_GUI_Running.txt"));
        QVERIFY(!world.device(0).is_open());
    }

    // SIGTERM while a command file runs in command mode: the file ends before its next line (the
    // event loop sees the signal only once the file has returned), then the window closes.
    void sigterm_stops_a_command_file_before_its_next_line() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start({"cmd"});
        QVERIFY(world.device(0).is_open());
        app::QuitSignals signals_;
        connect(&signals_, &app::QuitSignals::quitRequested, form.get(), &QWidget::close);
        QSignalSpy closed(form.get(), &TMain_Form::closed);
        world.device(0).clear_log();
        std::raise(SIGTERM);  // as if it came during the tick below
        write(world.path("qvx_cmd.txt"), "Stop 1\nRun 1\n");
        form->CMD_TimerTimer();
        QVERIFY(!world.file_exists("qvx_cmd.txt"));  // taken, but none of its lines ran
        QVERIFY(world.device(0).log().empty());
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!world.file_exists("Qvx_CMD_Running.txt"));
        QVERIFY(world.errors.isEmpty());
    }
};

QTEST_MAIN(ScriptModeTest)
#include "script_mode_test.moc"
