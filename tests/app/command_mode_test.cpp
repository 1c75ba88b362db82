// Command mode: hidden window, tray icon, command-file timer and the command-mode flag file.
#include <QFile>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "commands/flag_lock.h"
#include "gui_world.h"

using namespace qvx_test;

class CommandModeTest : public QObject {
    Q_OBJECT

  private slots:
    void runs_hidden_with_tray_icon_until_double_click() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start({"-cmd"});
        auto* tray = child<QSystemTrayIcon>(form.get(), "TrayIcon1");

        QVERIFY(!form->isVisible());
        QVERIFY(tray->isVisible());
        QCOMPARE(tray->toolTip(), QString("Veltrane API Running - Double Click to Close"));
        QVERIFY(child<QTimer>(form.get(), "CMD_Timer")->isActive());
        QCOMPARE(child<QTimer>(form.get(), "CMD_Timer")->interval(), 1);
        QVERIFY(!child<QTimer>(form.get(), "Timer1")->isActive());
        QVERIFY(world.file_exists("Qvx_CMD_Running.txt"));
        QCOMPARE(QFileInfo(world.path("Qvx_CMD_Running.txt")).size(), 0);
        QVERIFY(!world.file_exists("Qvx_GUI_Running.txt"));
        // The cards were found and initialised as in GUI mode.
        QVERIFY(world.device(0).is_open());
        QCOMPARE(world.device(0).card()->synth().sample_clock_hz(), 2.0e9);
        QCOMPARE(memo_lines(form.get()).last(), QString("Quorvex #1 Initialized Successfully."));

        QSignalSpy closed(form.get(), &TMain_Form::closed);
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(closed.size(), 1);
        QVERIFY(!world.device(0).is_open());
        QVERIFY(!world.file_exists("Qvx_CMD_Running.txt"));
        QVERIFY(world.errors.isEmpty());
    }

    // --listen: the messages of a socket client run on the GUI thread between the events; a
    // failed driver call goes into the client's queue and the memo; unload_api (allowed) closes.
    void listen_serves_a_client_from_the_event_loop() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start({"--listen", "127.0.0.1:0", "--allow-remote-unload"});
        int port = 0;
        for (const QString& line : memo_lines(form.get())) {
            if (line.startsWith("Listening on 127.0.0.1:")) port = line.section(':', -1).toInt();
        }
        QVERIFY(port > 0);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string messages = "Stop 1\nRun 5\nSYST:ERR?\n*OPC?\n";
        QCOMPARE(::send(fd, messages.data(), messages.size(), MSG_NOSIGNAL),
                 static_cast<ssize_t>(messages.size()));
        world.device(0).clear_log();
        std::string replies;
        for (int i = 0; i < 500 && replies.find("\n1\n") == std::string::npos; ++i) {
            QTest::qWait(10);
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) replies.append(buffer, static_cast<std::size_t>(n));
        }
        QCOMPARE(
            QString::fromStdString(replies),
            QString("-221,\"Settings conflict;Quorvex_Run returned 200 (card not open)\"\n1\n"));
        // The error's log line comes from the server's log thread through the event loop: it
        // may follow the reply.
        QTRY_VERIFY_WITH_TIMEOUT(
            memo_lines(form.get()).join('\n').contains("Quorvex_Run returned 200"), 5000);

        QSignalSpy closed(form.get(), &TMain_Form::closed);
        const std::string unload = "unload_api\n";
        QCOMPARE(::send(fd, unload.data(), unload.size(), MSG_NOSIGNAL),
                 static_cast<ssize_t>(unload.size()));
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
        QVERIFY(!world.device(0).is_open());
        QVERIFY(!world.file_exists("Qvx_CMD_Running.txt"));
        ::close(fd);
    }

    // A failed driver call in a command file: one memo line, no message box, the file goes on.
    void driver_failure_in_a_file_is_a_memo_line() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start({"x"});
        {
            QFile file(world.path("qvx_cmd.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Run 5\nStop 1\n");
        }
        world.device(0).clear_log();
        QTRY_VERIFY_WITH_TIMEOUT(!world.file_exists("qvx_cmd.txt"), 5000);
        // The tick that took the file ran it and posted its message boxes, if any, before this.
        QVERIFY(handle_posted_events(form.get()));
        QVERIFY(memo_lines(form.get())
                    .contains("qvx_cmd.txt:1: Quorvex_Run returned 200 (card not open)"));
        QVERIFY(world.errors.isEmpty());
        QVERIFY(!world.device(0).log().empty());  // Stop 1 ran after it
    }

    // The memo keeps the last 10,000 lines: a long run of failing commands does not make it grow
    // without end.
    void the_memo_keeps_the_last_lines() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start({"x"});
        constexpr int kLines = 10'200;
        {
            QFile file(world.path("qvx_cmd.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < kLines; ++i) file.write("Run 5\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!world.file_exists("qvx_cmd.txt"), 60000);
        QVERIFY(handle_posted_events(form.get()));
        const QStringList lines = memo_lines(form.get());
        QCOMPARE(lines.size(), 10'000);
        QCOMPARE(lines.last(),
                 QString("qvx_cmd.txt:%1: Quorvex_Run returned 200 (card not open)").arg(kLines));
        QCOMPARE(lines.first(), QString("qvx_cmd.txt:%1: Quorvex_Run returned 200 (card not open)")
                                    .arg(kLines - 10'000 + 1));
        QVERIFY(world.errors.isEmpty());
    }

    void single_click_on_tray_icon_does_nothing() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start({"x"});
        QSignalSpy closed(form.get(), &TMain_Form::closed);
        emit child<QSystemTrayIcon>(form.get(), "TrayIcon1")->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(closed.size(), 0);
        QVERIFY(world.file_exists("Qvx_CMD_Running.txt"));
    }

    // A flag file that no live program holds was left by one that is gone: the memo says so and
    // the cards are found and initialised; closing removes the file taken over.
    void left_over_flag_file_is_taken_over() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        {
            QFile left_over(world.path("Qvx_CMD_Running.txt"));
            QVERIFY(left_over.open(QIODevice::WriteOnly));
        }
        auto form = world.start({"x"});
        QVERIFY(world.device(0).is_open());
        const QStringList memo = memo_lines(form.get());
        QVERIFY2(
            memo.contains(QString::fromStdString(qvx::cmd::left_over_line("Qvx_CMD_Running.txt"))),
            qPrintable(memo.join('|')));
        QCOMPARE(memo.last(), QString("Quorvex #1 Initialized Successfully."));
        QVERIFY(child<QTimer>(form.get(), "CMD_Timer")->isActive());

        form->close();
        QVERIFY(!world.file_exists("Qvx_CMD_Running.txt"));
        QVERIFY(world.errors.isEmpty());
    }

    // A flag file a live program holds (here the test itself) leaves the cards to that program,
    // and closing this window leaves its file alone.
    void flag_file_held_by_a_live_program_is_left_alone() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        qvx::cmd::FlagLock owner(world.path("Qvx_CMD_Running.txt").toStdString());
        QCOMPARE(owner.outcome(), qvx::cmd::FlagLock::Outcome::Created);
        auto form = world.start({"x"});
        QVERIFY(world.device(0).log().empty());  // not even opened
        QVERIFY(memo_lines(form.get()).last().contains("another instance is running"));
        form->close();
        QVERIFY(world.file_exists("Qvx_CMD_Running.txt"));
        QVERIFY(world.errors.isEmpty());
    }

    void program_not_named_quorvex_does_nothing() {
        GuiWorld world("Quorvex_E_SN00218_M2");
        auto form = world.start({"x"}, "/opt/awg/bin/awg_control");
        QCOMPARE(form->windowTitle(), QString("  /opt/awg/bin/awg_control  [ Experimental ]"));
        QVERIFY(form->isVisible());
        QVERIFY(!child<QSystemTrayIcon>(form.get(), "TrayIcon1")->isVisible());
        QVERIFY(!child<QTimer>(form.get(), "CMD_Timer")->isActive());
        QVERIFY(world.device(0).log().empty());
        QVERIFY(!world.file_exists("Qvx_CMD_Running.txt"));
    }
};

QTEST_MAIN(CommandModeTest)
#include "command_mode_test.moc"
