// Start-up of simulated cards with the driver's real reset waits: the cards' start-up on its own
// (all cards at once), and the window's, which must keep responding while its cards start.
//
//   build/bench/quorvex_startup_bench
//
// BM_StartCards/N: the whole start-up of N cards (open, initialise, clock), wall time.
// BM_WindowStartup/N: the window shown with N cards: "blocked_ms" is the longest the window's
// thread was busy from the show until the start-up's lines were in the memo (the time the window
// does not respond), "startup_ms" the time from the show to the last line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <string>

#include "app/main_form.h"
#include "cards/card_startup.h"
#include "d2xx/d2xx.h"
#include "driver/driver_state.h"
#include "driver/quorvex_api.h"
#include "sim/simulator.h"

namespace {

std::string cards(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) {
        if (i) list += ',';
        list += "Quorvex_E_SN00" + std::to_string(218 + i) + "_M2";
    }
    return list;
}

void fresh_simulator(int n) {
    sim::Simulator::instance().set_trace_path("");
    sim::Simulator::instance().configure(cards(n));
    d2xx::use_simulator();
    qvx::reset_state();
}

void BM_StartCards(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        fresh_simulator(n);
        Quorvex_GetNumCards();
        state.ResumeTiming();
        const auto started = qvx::cards::start_cards(n, 0);
        benchmark::DoNotOptimize(started.data());
        state.PauseTiming();
        qvx::cards::close_all_cards();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartCards)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowStartup(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    double blocked_ms = 0, startup_ms = 0;
    for (auto _ : state) {
        fresh_simulator(n);
        QFile::remove(QStringLiteral("Qvx_GUI_Running.txt"));
        TMain_Form form(QStringLiteral("/usr/bin/quorvex"), {});
        QElapsedTimer since_show;
        form.show();
        since_show.start();
        double longest = 0;
        // Each pass of the event loop handles what is due (the drawing, the start-up handler,
        // finally the start-up's lines); its length is how long the window did not respond.
        while (form.starting_up() || since_show.elapsed() < 5) {
            QElapsedTimer pass;
            pass.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longest = std::max(longest, pass.nsecsElapsed() / 1e6);
            if (since_show.elapsed() > 20'000) break;
            if (form.starting_up())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
        startup_ms = since_show.nsecsElapsed() / 1e6;
        blocked_ms = longest;
        form.hide();
        qvx::cards::close_all_cards();
    }
    state.counters["blocked_ms"] = blocked_ms;
    state.counters["startup_ms"] = startup_ms;
    QDir::setCurrent(previous);
}
BENCHMARK(BM_WindowStartup)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
