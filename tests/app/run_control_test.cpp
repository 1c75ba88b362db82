// The run controls against simulated cards: the run button in the three trigger modes (wire,
// simulated sequencer, both run buttons, the timed trigger's timer), the soft trigger, the
// trigger-mode rules, the stop-and-restart convention and the timed trigger's timing (on a fake
// clock).
#include <QPropertyNotifier>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>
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

// A fake clock for the window's timers. While it is used the test never runs the event loop, so
// a timer fires only when the clock passes its due time: the clock emits its timeout then, as
// QTimer does (a single-shot timer stopped first). A timer's due time is taken when it starts; its
// `active` property notifies each start and stop (a restart is both). Timers due at the same time
// fire in the order they were started.
class FakeClock {
  public:
    explicit FakeClock(std::initializer_list<QTimer*> timers) {
        for (QTimer* timer : timers) {
            auto entry = std::make_unique<Entry>();
            entry->timer = timer;
            Entry* raw = entry.get();
            entry->notifier = timer->bindableActive().addNotifier([this, raw] { restarted(*raw); });
            QObject::connect(timer, &QTimer::timeout, &context_, [this] { ++emitted_; });
            restarted(*raw);
            entries_.push_back(std::move(entry));
        }
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    qint64 now() const { return now_; }
    int fires() const { return fires_; }
    // No timeout came from anywhere but the clock (the event loop did not run).
    bool only_its_own_fires() const { return emitted_ == fires_; }

    // Fires every timer due up to `until` (ms on the clock), earliest first; bounded in count.
    void advance_to(qint64 until) {
        for (int guard = 0; guard < 100'000; ++guard) {
            Entry* next = nullptr;
            for (const auto& entry : entries_) {
                if (!entry->due || *entry->due > until) continue;
                if (!next || *entry->due < *next->due ||
                    (*entry->due == *next->due && entry->started < next->started)) {
                    next = entry.get();
                }
            }
            if (!next) break;
            now_ = *next->due;
            if (next->timer->isSingleShot()) {
                next->timer->stop();
            } else {
                next->due = now_ + next->timer->interval();
            }
            emit_timeout(next->timer);
        }
        now_ = std::max(now_, until);
    }
    // The timer's timeout now, due or not (a timeout that reaches the window late).
    void emit_timeout(QTimer* timer) {
        ++fires_;
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        if (after_each_fire) after_each_fire();
    }

    std::function<void()> after_each_fire;

  private:
    struct Entry {
        QTimer* timer = nullptr;
        std::optional<qint64> due;
        std::uint64_t started = 0;
        QPropertyNotifier notifier;
    };
    void restarted(Entry& entry) {
        if (entry.timer->isActive()) {
            entry.due = now_ + entry.timer->interval();
            entry.started = ++starts_;
        } else {
            entry.due.reset();
        }
    }

    QObject context_;  // ends the counting connections with the clock
    std::vector<std::unique_ptr<Entry>> entries_;
    qint64 now_ = 0;
    int fires_ = 0;
    int emitted_ = 0;
    std::uint64_t starts_ = 0;
};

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
    QTimer* wait_timer() const { return form_->findChild<QTimer*>("Trig_Wait_Timer"); }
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

    // On the fake clock: one soft trigger (five Ctrl_Reg writes) every trig time plus the tick,
    // never two at once, and none once STOP was clicked, not even from a wait under way then.
    void timed_trigger_period_data() {
        QTest::addColumn<QString>("trig_time");
        QTest::addColumn<qint64>("period_ms");  // the trig time plus the 10 ms tick
        QTest::newRow("10 ms") << "10" << qint64{20};
        QTest::newRow("100 ms") << "100" << qint64{110};
        QTest::newRow("500 ms") << "500" << qint64{510};
    }
    void timed_trigger_period() {
        QFETCH(QString, trig_time);
        QFETCH(qint64, period_ms);
        start();
        choose_mode("Timed_Trigger_RadioButton");
        control<QComboBox>("Trig_Time_ComboBox")->setCurrentText(trig_time);
        QCOMPARE(control<QComboBox>("Trig_Time_ComboBox")->currentText(), trig_time);
        FakeClock clock({timer1(), wait_timer()});
        std::vector<qint64> trigger_times;
        clock.after_each_fire = [&] {
            while (card().sequencer().soft_triggers() > trigger_times.size())
                trigger_times.push_back(clock.now());
        };
        click("RUN_BitBtn");
        world_->device(0).clear_log();

        constexpr int kTriggers = 6;
        clock.advance_to(kTriggers * period_ms + period_ms / 2);
        std::vector<qint64> expected;
        for (int k = 1; k <= kTriggers; ++k) expected.push_back(k * period_ms);
        QCOMPARE(trigger_times, expected);
        QCOMPARE(ctrl_writes().size(), std::size_t{5} * kTriggers);
        QCOMPARE(qvx::test::transfers(world_->device(0)).size(), ctrl_writes().size());

        // STOP while a wait is under way: both timers end, the clock runs on without a trigger.
        QVERIFY(wait_timer()->isActive());
        world_->device(0).clear_log();
        click("RUN_BitBtn");
        QCOMPARE(ctrl_writes().size(), 2u);
        QVERIFY(!timer1()->isActive());
        QVERIFY(!wait_timer()->isActive());
        clock.advance_to(clock.now() + 100 * period_ms);
        // The end of a wait that reaches the window after the STOP sends nothing either.
        clock.emit_timeout(wait_timer());
        QCOMPARE(card().sequencer().soft_triggers(), std::uint64_t{kTriggers});
        QCOMPARE(ctrl_writes().size(), 2u);
        QVERIFY(!card().sequencer().running());
        QVERIFY(clock.only_its_own_fires());
        QVERIFY(world_->errors.isEmpty());
    }

    // The tick only starts the wait and returns: the wait runs on a timer while the window goes
    // on handling its events; STOP during the wait ends it without a trigger. (How soon an event
    // is handled meanwhile is measured by bench/window/bench_timed_trigger.cpp.)
    void window_works_while_the_timed_trigger_waits() {
        start();
        choose_mode("Timed_Trigger_RadioButton");
        control<QComboBox>("Trig_Time_ComboBox")->setCurrentText("500");
        FakeClock clock({timer1(), wait_timer()});
        click("RUN_BitBtn");
        clock.advance_to(10);  // the first tick
        QCOMPARE(clock.fires(), 1);
        QVERIFY(wait_timer()->isActive());
        QCOMPARE(wait_timer()->interval(), 500);
        QCOMPARE(card().sequencer().soft_triggers(), 0u);

        // An event posted during the wait is handled while the wait is still under way.
        bool handled = false;
        bool during_the_wait = false;
        QMetaObject::invokeMethod(
            form_.get(),
            [&] {
                handled = true;
                during_the_wait =
                    wait_timer()->isActive() && card().sequencer().soft_triggers() == 0;
            },
            Qt::QueuedConnection);
        QCoreApplication::sendPostedEvents(form_.get(), QEvent::MetaCall);
        QVERIFY(handled);
        QVERIFY(during_the_wait);

        // STOP during the wait: the wait ends with it, no trigger reaches the card.
        clock.advance_to(200);
        click("RUN_BitBtn");
        QVERIFY(!wait_timer()->isActive());
        QVERIFY(!timer1()->isActive());
        clock.advance_to(2000);
        QCOMPARE(card().sequencer().soft_triggers(), 0u);
        QVERIFY(!card().sequencer().running());
        QVERIFY(clock.only_its_own_fires());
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
