// From the screenshot shortcut's action to the overlay painted on the X server, and the same for
// the peer, `flameshot gui` (started afresh each time, as it works), in one run: an observer on a
// connection of its own sees the overlay's window mapped over the whole screen and counts it
// painted once the server has drawn all of it (Damage on the root). Each repetition is one
// selection, so the aggregates are over single selections.
//
// Needs an X display (run it under xvfb-run with -screen 0 1920x1080x24); the peer's figure needs
// flameshot (apt-get install flameshot), left out when it is not installed.
#include "BenchStatistics.h"
#include "app/screenshot/ScreenshotManager.h"
#include "platform/x11/X11FrozenScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRegion>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Watches the root window on a connection of its own.
class Observer
{
public:
    Observer()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_screen = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        const quint32 events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &events);
        free(xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        m_damage = xcb_generate_id(m_connection);
        xcb_damage_create(m_connection, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_connection);
        m_ready = true;
    }
    ~Observer() { xcb_disconnect(m_connection); }
    bool ready() const { return m_ready; }

    // Forgets what was seen so far.
    void arm()
    {
        drain();
        m_overlay = QRect();
        m_painted = QRegion();
    }
    // True once a window covering the screen was mapped and the server drew all of it.
    bool painted()
    {
        drain();
        if (m_overlay.isNull())
            return false;
        qint64 area = 0;
        for (const QRect &rect : m_painted.intersected(m_overlay))
            area += qint64(rect.width()) * rect.height();
        return area >= qint64(m_overlay.width()) * m_overlay.height();
    }
    int fd() const { return xcb_get_file_descriptor(m_connection); }

private:
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                xcb_get_geometry_reply_t *geometry
                    = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, map->window), nullptr);
                if (geometry && geometry->width >= m_screen.width() && geometry->height >= m_screen.height()) {
                    m_overlay = m_screen;
                    m_painted = QRegion();
                }
                free(geometry);
            } else if (type == m_damageEvent) {
                const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                if (!m_overlay.isNull())
                    m_painted += QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
            }
            free(event);
        }
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_damage_damage_t m_damage = 0;
    int m_damageEvent = -1;
    QRect m_screen;
    QRect m_overlay;
    QRegion m_painted;
    bool m_ready = false;
};

Observer &observer()
{
    static Observer instance;
    return instance;
}

// Serves Qt's events and the observer's until the overlay is painted; false after timeoutMs.
bool waitForOverlay(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!observer().painted()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pollfd fd{observer().fd(), POLLIN, 0};
        poll(&fd, 1, 1);
    }
    return true;
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_Corvane_ShortcutToOverlayPainted(benchmark::State &state)
{
    if (!observer().ready()) {
        state.SkipWithError("no Damage extension on this display");
        return;
    }
    ScreenshotManager &manager = ScreenshotManager::shared();
    // As the application hands it on X11: the server keeps the picture.
    manager.setScreenFreezer(std::make_unique<X11ScreenFreezer>());
    for (auto _ : state) {
        observer().arm();
        QElapsedTimer timer;
        timer.start();
        manager.startSelection();
        if (!waitForOverlay(5000)) {
            state.SkipWithError("the overlay was not painted within 5 s");
            return;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        manager.cancelSelection();
        settle(100);
    }
    state.counters["screens"] = double(QGuiApplication::screens().size());
}

void BM_Flameshot_GuiToOverlayPainted(benchmark::State &state)
{
    const QString flameshot = QStandardPaths::findExecutable(QStringLiteral("flameshot"));
    if (flameshot.isEmpty()) {
        state.SkipWithError("flameshot is not installed (apt-get install flameshot)");
        return;
    }
    if (!observer().ready()) {
        state.SkipWithError("no Damage extension on this display");
        return;
    }
    // A settings folder of its own: no welcome, no tray icon, no notifications.
    QTemporaryDir config;
    QDir(config.path()).mkpath(QStringLiteral("flameshot"));
    QFile ini(config.filePath(QStringLiteral("flameshot/flameshot.ini")));
    if (!ini.open(QIODevice::WriteOnly)
        || ini.write("[General]\nshowStartupLaunchMessage=false\nshowHelp=false\nshowDesktopNotification=false\n"
                     "disabledTrayIcon=true\nshowSidePanelButton=false\n")
               < 0
        || !ini.flush()) {
        state.SkipWithError("cannot write flameshot's settings");
        return;
    }
    ini.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        observer().arm();
        QElapsedTimer timer;
        timer.start();
        process.start(flameshot, {QStringLiteral("gui")});
        const bool shown = waitForOverlay(10000);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        process.kill();
        process.waitForFinished(5000);
        if (!shown) {
            state.SkipWithError("flameshot's overlay was not painted within 10 s");
            return;
        }
        settle(100);
    }
}

// One selection per repetition, so the aggregates are over single selections.
BENCHMARK(BM_Corvane_ShortcutToOverlayPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->Apply(BenchStatistics::spread);
BENCHMARK(BM_Flameshot_GuiToOverlayPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->Apply(BenchStatistics::spread);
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
