// The window's timed trigger with a simulated card, on real timers (the window tests run it on a
// fake clock and check the order of things only; the times are measured here).
//
//   build/bench/quorvex_window_bench
//
// BM_EventDuringTimedTriggerWait: an event posted while the timed trigger waits its 500 ms before
// the next soft trigger, from the post until it is handled (manual time per event); "waits" counts
// the events posted during a wait (all of them unless the window blocked).
// BM_TimedTriggerPeriod/T: trig time T ms; "period_ms" is the mean time between the soft triggers
// that reached the card, against "nominal_ms", the trig time plus the 10 ms tick.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/main_form.h"
#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/timing.h"
#include "sim/simulator.h"

namespace {

// Runs the event loop until `done` holds or 10 s have passed.
template <class Condition>
bool spin_until(Condition done) {
    QDeadlineTimer deadline(10'000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// One window on one simulated card (the driver's reset waits skipped, as in the window tests),
// started, in the timed trigger mode with the given trig time, in a folder of its own.
class TimedWindow {
  public:
    explicit TimedWindow(const QString& trig_time) : previous_(QDir::currentPath()) {
        QDir::setCurrent(folder_.path());
        sim::Simulator::instance().set_trace_path("");
        sim::Simulator::instance().configure("Quorvex_E_SN00218_M2");
        d2xx::use_simulator();
        qvx::reset_state();
        qvx::set_sleep_function([](unsigned) {});
        form_ = std::make_unique<TMain_Form>(QStringLiteral("/usr/bin/quorvex"), QStringList{});
        form_->show();
        QCoreApplication::processEvents();
        spin_until([&] { return !form_->starting_up(); });
        child<QRadioButton>("Timed_Trigger_RadioButton")->click();
        child<QComboBox>("Trig_Time_ComboBox")->setCurrentText(trig_time);
    }
    ~TimedWindow() {
        if (running()) run_button()->click();
        form_.reset();
        qvx::set_sleep_function({});
        QDir::setCurrent(previous_);
    }

    template <class Widget>
    Widget* child(const char* name) const {
        return form_->findChild<Widget*>(QString::fromLatin1(name));
    }
    QPushButton* run_button() const { return child<QPushButton>("RUN_BitBtn"); }
    bool running() const { return run_button()->text() == QStringLiteral("STOP"); }
    QTimer* wait_timer() const { return child<QTimer>("Trig_Wait_Timer"); }
    TMain_Form& form() { return *form_; }
    std::uint64_t soft_triggers() {
        return sim::Simulator::instance().device(0).card()->sequencer().soft_triggers();
    }

  private:
    QTemporaryDir folder_;
    QString previous_;
    std::unique_ptr<TMain_Form> form_;
};

void BM_EventDuringTimedTriggerWait(benchmark::State& state) {
    TimedWindow window(QStringLiteral("500"));
    window.run_button()->click();
    double during_wait = 0;
    for (auto _ : state) {
        if (!spin_until([&] { return window.wait_timer()->isActive(); })) {
            state.SkipWithError("the timed trigger never waited");
            break;
        }
        bool handled = false;
        bool in_wait = false;
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, &window.form(), [&] {
            handled = true;
            in_wait = window.wait_timer()->isActive();
        });
        if (!spin_until([&] { return handled; })) {
            state.SkipWithError("a posted event was never handled");
            break;
        }
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        if (in_wait) ++during_wait;
    }
    state.counters["waits"] = during_wait;
}
BENCHMARK(BM_EventDuringTimedTriggerWait)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_TimedTriggerPeriod(benchmark::State& state) {
    const int trig_ms = static_cast<int>(state.range(0));
    TimedWindow window(QString::number(trig_ms));
    constexpr std::uint64_t kTriggers = 10;
    double period_ms = 0;
    for (auto _ : state) {
        const std::uint64_t before = window.soft_triggers();
        window.run_button()->click();
        // From the first trigger to the last: kTriggers - 1 periods.
        if (!spin_until([&] { return window.soft_triggers() > before; })) {
            state.SkipWithError("no trigger reached the card");
            break;
        }
        QElapsedTimer clock;
        clock.start();
        if (!spin_until([&] { return window.soft_triggers() >= before + kTriggers; })) {
            state.SkipWithError("the triggers stopped");
            break;
        }
        period_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6 / (kTriggers - 1);
        window.run_button()->click();
    }
    state.counters["period_ms"] = period_ms;
    state.counters["nominal_ms"] = trig_ms + 10;
}
BENCHMARK(BM_TimedTriggerPeriod)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
