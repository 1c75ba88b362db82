// The run controls against simulated cards: the run button in the three trigger modes (wire,
// simulated sequencer, both run buttons, the timed trigger's timer), the soft trigger, the
// trigger-mode rules, the stop-and-restart convention and the timed trigger's timing.
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

#include "../driver/wire_transfers.h"
#include "driver/registers.h"
#include "gui_world.h"

using namespace qvx_test;
using AfterWork = TMain_Form::AfterWork;

namespace {

constexpr const char* kOneCard = "Quorvex_E_SN00218_M2@FT1A2B3C";

QString text_colour(QWidget* control) {
    control->ensurePolished();
    return control->palette().color(QPalette::ButtonText).name();
}

const QString kGreen = QColor("green").name();
const QString kRed = QColor("red").name();

}  // namespace

class RunControlTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GuiWorld> world_;
    std::unique_ptr<TMain_Form> form_;

    void start(const char* devices = kOneCard) {
        world_ = std::make_unique<GuiWorld>(devices);
        form_ = world_->start();
        for (std::size_t i = 0; i < sim::Simulator::instance().device_count(); ++i) {
            world_->device(i).clear_log();
        }
    }
    template <class Widget = QPushButton>
    Widget* control(const char* name) const {
        return child<Widget>(form_.get(), name);
    }
    void click(const char* button) { control(button)->click(); }
    void choose_mode(const char* radio) { control<QRadioButton>(radio)->click(); }
    QTimer* timer1() const { return form_->findChild<QTimer*>("Timer1"); }
    sim::CardFpga& card(std::size_t index = 0) { return *world_->device(index).card(); }
    std::vector<std::uint32_t> ctrl_writes(std::size_t index = 0) {
        return qvx::test::register_values(qvx::test::transfers(world_->device(index)), 3);
    }
    // Both run buttons read the caption in the colour.
    void expect_run_buttons(const QString& caption, const QString& colour) {
        for (const char* name : {"RUN_BitBtn", "RUN_BitBtn1"}) {
            QCOMPARE(control(name)->text(), caption);
            QCOMPARE(text_colour(control(name)), colour);
        }
    }

  private slots:
    void cleanup() {
        form_.reset();
        world_.reset();
    }

    void run_and_stop_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("internal_source");
        QTest::addColumn<int>("start_writes");  // Ctrl_Reg writes of the start
        QTest::addColumn<int>("soft_triggers");
        QTest::addColumn<bool>("timer");
        // Source selection, 17 writes that start the sequencer, 5 of a software trigger.
        QTest::newRow("auto-start") << "Auto_Start_RadioButton" << true << 1 + 17 + 5 << 1 << false;
        QTest::newRow("external") << "Ext_Trigger_RadioButton" << false << 1 + 17 << 0 << false;
        QTest::newRow("timed") << "Timed_Trigger_RadioButton" << true << 1 + 17 << 0 << true;
    }
    void run_and_stop() {
        QFETCH(QString, mode);
        QFETCH(bool, internal_source);
        QFETCH(int, start_writes);
        QFETCH(int, soft_triggers);
        QFETCH(bool, timer);
        start();
        choose_mode(mode.toLatin1().constData());
        expect_run_buttons("RUN", kGreen);

        click("RUN_BitBtn");
        std::vector<std::uint32_t> writes = ctrl_writes();
        QCOMPARE(static_cast<int>(writes.size()), start_writes);
        QCOMPARE(qvx::test::transfers(world_->device(0)).size(), writes.size());  // Ctrl_Reg only
        QCOMPARE((writes.front() & qvx::INT_TRIG) != 0, internal_source);
        QCOMPARE((writes.back() & qvx::RUN) != 0, true);
        QVERIFY(card().sequencer().running());
        QCOMPARE(card().sequencer().starts(), 1u);
        QCOMPARE(card().sequencer().soft_triggers(), static_cast<std::uint64_t>(soft_triggers));
        QCOMPARE((card().reg(3) & qvx::INT_TRIG) != 0, internal_source);
        expect_run_buttons("STOP", kRed);
        QCOMPARE(timer1()->isActive(), timer);

        world_->device(0).clear_log();
        click("RUN_BitBtn");
        writes = ctrl_writes();
        QCOMPARE(writes.size(), 2u);  // the source again, then RUN cleared
        QCOMPARE((writes[0] & qvx::INT_TRIG) != 0, internal_source);
        QCOMPARE(writes[1] & qvx::RUN, 0u);
        QVERIFY(!card().sequencer().running());
        expect_run_buttons("RUN", kGreen);
        QVERIFY(!timer1()->isActive());
        QVERIFY(world_->errors.isEmpty());
    }

    void multi_segment_buttons_share_the_handlers() {
        start();
        click("RUN_BitBtn1");
        expect_run_buttons("STOP", kRed);
        QVERIFY(card().sequencer().running());
        click("Trigger_BitBtn1");
        click("Trigger_BitBtn");
        QCOMPARE(card().sequencer().soft_triggers(), 3u);  // auto-start + two clicks
        click("RUN_BitBtn");
        expect_run_buttons("RUN", kGreen);
        QVERIFY(!card().sequencer().running());
    }

    void no_card_selected_does_nothing() {
        start();
        control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(-1);
        click("RUN_BitBtn");
        click("Trigger_BitBtn");
        expect_run_buttons("RUN", kGreen);
        QVERIFY(world_->device(0).writes().empty());
    }

    void trigger_mode_rules() {
        start();
        auto* loops = control<QComboBox>("Loop_Count_ComboBox");
        auto* trig_time = control<QComboBox>("Trig_Time_ComboBox");
        QCOMPARE(loops->currentText(), QString("0"));
        QVERIFY(!trig_time->isEnabled());

        choose_mode("Timed_Trigger_RadioButton");
        QCOMPARE(loops->currentText(), QString("1"));
        QVERIFY(trig_time->isEnabled());
        // Picking "0" in timed mode snaps back to "1"; another count stays.
        loops->activated(0);
        QCOMPARE(loops->currentText(), QString("1"));
        loops->setCurrentIndex(9);
        loops->activated(9);
        QCOMPARE(loops->currentText(), QString("16"));

        // The external trigger keeps the count; both notifications of the switch leave the
        // state of the newly selected button.
        choose_mode("Ext_Trigger_RadioButton");
        QCOMPARE(loops->currentText(), QString("16"));
        QVERIFY(!trig_time->isEnabled());
        loops->setCurrentIndex(0);
        loops->activated(0);
        QCOMPARE(loops->currentText(), QString("0"));

        choose_mode("Timed_Trigger_RadioButton");
        QCOMPARE(loops->currentText(), QString("1"));
        choose_mode("Auto_Start_RadioButton");
        QCOMPARE(loops->currentText(), QString("0"));
        QVERIFY(!trig_time->isEnabled());
        QVERIFY(world_->device(0).writes().empty());  // no driver call
    }

    // --- Stop and restart -------------------------------------------------------------------

    void stop_and_restart_around_the_work() {
        start();
        click("RUN_BitBtn");
        bool stopped_during_work = false;
        form_->Stop_And_Restart([&] {
            stopped_during_work = !card().sequencer().running() &&
                                  control("RUN_BitBtn")->text() == "RUN" &&
                                  control("RUN_BitBtn1")->text() == "RUN";
            return AfterWork::Restart;
        });
        QVERIFY(stopped_during_work);
        QVERIFY(card().sequencer().running());
        QCOMPARE(card().sequencer().starts(), 2u);
        expect_run_buttons("STOP", kRed);
    }

    void restart_takes_the_mode_selected_at_that_moment() {
        start();
        click("RUN_BitBtn");  // auto-start
        QVERIFY(!timer1()->isActive());
        form_->Stop_And_Restart([&] {
            choose_mode("Timed_Trigger_RadioButton");
            return AfterWork::Restart;
        });
        QVERIFY(timer1()->isActive());
        QCOMPARE(card().sequencer().soft_triggers(), 1u);  // only the first start's
    }

    void stays_stopped_when_asked_or_on_error_data() {
        QTest::addColumn<bool>("throws");
        QTest::newRow("StayStopped") << false;
        QTest::newRow("exception") << true;
    }
    void stays_stopped_when_asked_or_on_error() {
        QFETCH(bool, throws);
        start();
        choose_mode("Timed_Trigger_RadioButton");
        click("RUN_BitBtn");
        auto work = [&] {
            if (throws) throw std::runtime_error("cancelled");
            return AfterWork::StayStopped;
        };
        if (throws) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, form_->Stop_And_Restart(work));
        } else {
            form_->Stop_And_Restart(work);
        }
        QVERIFY(!card().sequencer().running());
        QCOMPARE(card().sequencer().starts(), 1u);
        expect_run_buttons("RUN", kGreen);
        QVERIFY(!timer1()->isActive());
    }

    void stopped_output_is_left_alone() {
        start();
        int runs = 0;
        form_->Stop_And_Restart([&] {
            ++runs;
            // Nested: the output is stopped, the inner call neither stops nor starts it.
            form_->Stop_And_Restart([&] {
                ++runs;
                return AfterWork::Restart;
            });
            return AfterWork::Restart;
        });
        QCOMPARE(runs, 2);
        QVERIFY(world_->device(0).writes().empty());
        QCOMPARE(card().sequencer().starts(), 0u);
        expect_run_buttons("RUN", kGreen);
    }

    void nested_stop_and_restart_restarts_once() {
        start();
        click("RUN_BitBtn");
        form_->Stop_And_Restart([&] {
            form_->Stop_And_Restart([] { return AfterWork::Restart; });
            return AfterWork::Restart;
        });
        QCOMPARE(card().sequencer().starts(), 2u);
        QVERIFY(card().sequencer().running());
        expect_run_buttons("STOP", kRed);
    }

    // --- Timed trigger ----------------------------------------------------------------------

    void timed_trigger_period() {
        start();
        choose_mode("Timed_Trigger_RadioButton");  // trig time "10"
        QElapsedTimer clock;
        clock.start();
        click("RUN_BitBtn");
        QTest::qWait(400);
        const qint64 elapsed = clock.elapsed();
        const std::uint64_t triggers = card().sequencer().soft_triggers();
        // One trigger per 10 ms wait plus the 10 ms tick: never faster than the wait allows,
        // and on a busy machine not much slower.
        QVERIFY2(triggers <= static_cast<std::uint64_t>(elapsed / 20 + 1),
                 qPrintable(QString("%1 triggers in %2 ms").arg(triggers).arg(elapsed)));
        QVERIFY2(triggers >= static_cast<std::uint64_t>(elapsed / 20 / 4),
                 qPrintable(QString("%1 triggers in %2 ms").arg(triggers).arg(elapsed)));

        // None after STOP.
        click("RUN_BitBtn");
        const std::uint64_t at_stop = card().sequencer().soft_triggers();
        QTest::qWait(100);
        QCOMPARE(card().sequencer().soft_triggers(), at_stop);
        QVERIFY(world_->errors.isEmpty());
    }

    void window_works_while_the_timed_trigger_waits() {
        start();
        choose_mode("Timed_Trigger_RadioButton");
        control<QComboBox>("Trig_Time_ComboBox")->setCurrentText("500");
        click("RUN_BitBtn");
        QTest::qWait(30);  // a tick has started the 500 ms wait
        QVERIFY(form_->findChild<QTimer*>("Trig_Wait_Timer")->isActive());

        // An event posted now is handled at once, not after the wait.
        QElapsedTimer clock;
        clock.start();
        qint64 handled_after = -1;
        QTimer::singleShot(0, form_.get(), [&] { handled_after = clock.elapsed(); });
        QTRY_VERIFY_WITH_TIMEOUT(handled_after >= 0, 5000);
        QVERIFY2(handled_after < 250, qPrintable(QString::number(handled_after)));

        // STOP during the wait: the wait ends with it, no trigger reaches the card.
        click("RUN_BitBtn");
        QTest::qWait(600);
        QCOMPARE(card().sequencer().soft_triggers(), 0u);
        QVERIFY(!card().sequencer().running());
    }

    void timed_trigger_goes_to_the_card_selected_at_that_moment() {
        start("Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2");
        control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(0);
        choose_mode("Timed_Trigger_RadioButton");
        click("RUN_BitBtn");
        QTRY_VERIFY_WITH_TIMEOUT(card(0).sequencer().soft_triggers() >= 2, 5000);
        control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(1);
        const std::uint64_t card1 = card(0).sequencer().soft_triggers();
        QTRY_VERIFY_WITH_TIMEOUT(card(1).sequencer().soft_triggers() >= 2, 5000);
        QCOMPARE(card(0).sequencer().soft_triggers(), card1);
        click("RUN_BitBtn");  // stops the card selected now
        QVERIFY(!card(1).sequencer().running());
    }
};

QTEST_MAIN(RunControlTest)
#include "run_control_test.moc"
