// Test world of the window tests: simulated cards in-process, the driver as at load with its
// waits skipped, a working directory of the test's own (the flag files land there) and a general
// error report that records instead of opening message boxes.
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/error_report.h"
#include "app/first_contact.h"
#include "app/main_form.h"
#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/timing.h"
#include "sim/simulator.h"

namespace qvx_test {

inline const QString kProgram = QStringLiteral("/usr/local/bin/quorvex");

class RecordingReport final : public app::ErrorReport {
  public:
    explicit RecordingReport(QStringList& sink) : sink_(sink) {}
    void show(const QString& text) override { sink_.append(text); }

  private:
    QStringList& sink_;
};

// A machine whose USB setup is as a test says (by default: nothing in the way).
class TestUsbHost final : public app::UsbHost {
  public:
    bool ftdi_sio_loaded() const override { return ftdi_sio; }
    std::vector<std::string> inaccessible_bridge_nodes() const override { return inaccessible; }

    bool ftdi_sio = false;
    std::vector<std::string> inaccessible;
};

class GuiWorld {
  public:
    explicit GuiWorld(const std::string& devices) {
        sim::Simulator::instance().set_trace_path("");
        sim::Simulator::instance().configure(devices, sim::WireRecord::On);
        d2xx::use_simulator();
        qvx::reset_state();
        qvx::set_sleep_function([](unsigned) {});
        previous_directory_ = QDir::currentPath();
        QDir::setCurrent(directory_.path());
        app::install_error_report(std::make_unique<RecordingReport>(errors));
        auto host = std::make_unique<TestUsbHost>();
        usb_host = host.get();
        app::install_usb_host(std::move(host));
    }
    ~GuiWorld() {
        app::install_usb_host(nullptr);
        app::install_error_report(nullptr);
        QDir::setCurrent(previous_directory_);
        qvx::set_sleep_function({});
    }
    GuiWorld(const GuiWorld&) = delete;
    GuiWorld& operator=(const GuiWorld&) = delete;

    // Creates the window as the program does, shows it and lets its start-up run to its end.
    std::unique_ptr<TMain_Form> start(const QStringList& arguments = {},
                                      const QString& program = kProgram) {
        auto form = std::make_unique<TMain_Form>(program, arguments);
        form->show();
        QCoreApplication::processEvents();
        finish_startup(*form);
        return form;
    }

    // Lets the cards' start-up of a window end (the board reset's too); bounded in time.
    static void finish_startup(const TMain_Form& form) {
        QDeadlineTimer deadline(20'000);
        while (form.starting_up() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QCoreApplication::processEvents();
    }

    sim::Device& device(std::size_t index) { return sim::Simulator::instance().device(index); }
    bool file_exists(const QString& name) const { return QDir(directory_.path()).exists(name); }
    QString path(const QString& name) const { return QDir(directory_.path()).filePath(name); }

    QStringList errors;
    TestUsbHost* usb_host = nullptr;  // installed for the world's lifetime

  private:
    QTemporaryDir directory_;
    QString previous_directory_;
};

// Lets the receiver handle every event posted to it so far: posts a marker behind them and runs
// the event loop until the marker has been handled (at most 5 s). True when it was. A negative
// check ("no report came") waits for this, not for a fixed time.
inline bool handle_posted_events(QObject* receiver) {
    auto handled = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        receiver, [handled] { *handled = true; }, Qt::QueuedConnection);
    QDeadlineTimer deadline(5'000);
    while (!*handled && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return *handled;
}

template <class Widget>
Widget* child(const QObject* form, const char* name) {
    return form->findChild<Widget*>(QString::fromLatin1(name));
}

inline QStringList memo_lines(const QObject* form) {
    return child<QPlainTextEdit>(form, "Diag_Memo")->toPlainText().split(QLatin1Char('\n'));
}

inline bool matches(const QString& text, const char* pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)))
        .match(text)
        .hasMatch();
}

// The operator's pick in a list's popup: opens it, moves `down` items from the one shown (0: the
// item shown) and takes the item with Return.
inline void pick_in_popup(QComboBox* box, int down) {
    box->showPopup();
    QAbstractItemView* view = box->view();
    for (int i = 0; i < down; ++i) QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    QCoreApplication::processEvents();
}

inline QStringList items(const QComboBox* box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i) list.append(box->itemText(i));
    return list;
}

}  // namespace qvx_test
