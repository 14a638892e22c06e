// From the screenshot shortcut's action to the overlay painted on every screen and on the X
// server (a round trip after the paint). Needs an X display (Xvfb is enough).
#include "app/screenshot/ScreenshotManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

namespace {
void roundTrip()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void BM_ShortcutToOverlayPainted(benchmark::State &state)
{
    ScreenshotManager &manager = ScreenshotManager::shared();
    bool shown = false;
    QObject::connect(&manager, &ScreenshotManager::overlaysShown, &manager, [&shown] { shown = true; });
    for (auto _ : state) {
        shown = false;
        QElapsedTimer timer;
        timer.start();
        manager.startSelection();
        while (!shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        roundTrip();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        manager.cancelSelection();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 30)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.counters["screens"] = double(QGuiApplication::screens().size());
}
// One selection per repetition, so the median is over single selections.
BENCHMARK(BM_ShortcutToOverlayPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(40)->ReportAggregatesOnly(true);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        fprintf(stderr, "bench_overlay needs an X display (run it under xvfb-run).\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
