// From the screenshot shortcut's action to the overlay painted on the X server, and the same for
// the peer, `flameshot gui` (started afresh each time, as it works), in one run: an observer on a
// connection of its own sees the overlay's window mapped over the whole screen and counts it
// painted once the server has drawn all of it (Damage on the root). Each repetition is one
// selection, so the aggregates are over single selections.
//
// BM_RunningCorvane_ShortcutToOverlayPainted goes the user's way: the real corvane, started in the
// tray of the desktop with its prepared panels waiting, and Shift+Ctrl+E pressed through XTest;
// the time runs from the key press to the overlay painted. BM_StartedCorvane_FirstShortcutTo-
// OverlayPainted is the first press after a start, a new corvane each time.
//
// Runs on a private desktop of its own (Xvfb 1920x1080, openbox, trayer) when the test helpers
// are built, else on the display it is given (run it under xvfb-run with -screen 0 1920x1080x24).
// The peer's figure needs flameshot (apt-get install flameshot), left out when it is not installed.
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
#include <QTest>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#ifdef CORVANE_BENCH_DESKTOP
#include "support/CorvaneProcess.h"
#include "support/XDesktopSession.h"
#endif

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
    // Presses the keys together and lets them go, as a user's chord, through XTest.
    void pressChord(const QList<xcb_keysym_t> &symbols)
    {
        xcb_key_symbols_t *table = xcb_key_symbols_alloc(m_connection);
        QList<xcb_keycode_t> codes;
        for (const xcb_keysym_t symbol : symbols) {
            xcb_keycode_t *found = xcb_key_symbols_get_keycode(table, symbol);
            if (found)
                codes << found[0];
            free(found);
        }
        xcb_key_symbols_free(table);
        for (const xcb_keycode_t code : std::as_const(codes))
            xcb_test_fake_input(m_connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = codes.crbegin(); it != codes.crend(); ++it)
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_connection);
    }

private:
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                xcb_get_geometry_reply_t *geometry =
                    xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, map->window), nullptr);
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

#ifdef CORVANE_BENCH_DESKTOP
constexpr xcb_keysym_t KeyShiftL = 0xffe1;
constexpr xcb_keysym_t KeyControlL = 0xffe3;
constexpr xcb_keysym_t KeyE = 0x0065;
constexpr xcb_keysym_t KeyEscape = 0xff1b;

XDesktopSession *g_desktop = nullptr;
CorvaneProcess *g_corvane = nullptr;

// The running corvane, started once for every repetition: the presses after the first are the
// ones a user makes all day.
CorvaneProcess *runningCorvane()
{
    if (g_corvane)
        return g_corvane->isRunning() ? g_corvane : nullptr;
    static QTemporaryDir home;
    XDesktopSession::prepareAppHome(home.path());
    qputenv("CORVANE_BIN_DIR", QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
    g_corvane = new CorvaneProcess;
    if (!g_corvane->start(*g_desktop, home.path(), {},
                          {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true")}})
        || !g_corvane->waitForShortcuts())
        return nullptr;
    // Its prepared panels are parked a moment after start; the first press loads the recogniser.
    settle(2000);
    return g_corvane;
}

void BM_RunningCorvane_ShortcutToOverlayPainted(benchmark::State &state)
{
    if (!g_desktop) {
        state.SkipWithError("no private desktop (Xvfb, openbox, trayer)");
        return;
    }
    if (!observer().ready()) {
        state.SkipWithError("no Damage extension on this display");
        return;
    }
    CorvaneProcess *corvane = runningCorvane();
    if (!corvane) {
        state.SkipWithError("corvane did not take its shortcuts");
        return;
    }
    const qsizetype waitedBefore = corvane->log().count("waits for");
    for (auto _ : state) {
        observer().arm();
        QElapsedTimer timer;
        timer.start();
        observer().pressChord({KeyShiftL, KeyControlL, KeyE});
        if (!waitForOverlay(5000)) {
            state.SkipWithError("the overlay was not painted within 5 s");
            return;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        settle(50);
        const qsizetype cancelled = corvane->log().count("Screenshot selection cancelled");
        observer().pressChord({KeyEscape});
        if (!QTest::qWaitFor([&] { return corvane->log().count("Screenshot selection cancelled") > cancelled; },
                             5000)) {
            state.SkipWithError("Escape did not end the selection");
            return;
        }
        settle(250);
    }
    // Presses that had windows of corvane's to hide first (and waited for the screen): none
    // while only its tray icon and its waiting panels are there.
    state.counters["waited"] = double(corvane->log().count("waits for") - waitedBefore);
}

// The first press after a start: a new corvane for each repetition, in the tray with its
// panels waiting, a moment after it took its shortcuts (what a user who just logged in meets).
void BM_StartedCorvane_FirstShortcutToOverlayPainted(benchmark::State &state)
{
    if (!g_desktop) {
        state.SkipWithError("no private desktop (Xvfb, openbox, trayer)");
        return;
    }
    if (!observer().ready()) {
        state.SkipWithError("no Damage extension on this display");
        return;
    }
    qputenv("CORVANE_BIN_DIR", QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
    // The running one would keep the shortcut.
    if (g_corvane)
        g_corvane->stop();
    for (auto _ : state) {
        QTemporaryDir home;
        XDesktopSession::prepareAppHome(home.path());
        CorvaneProcess corvane;
        if (!corvane.start(*g_desktop, home.path(), {},
                           {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true")}})
            || !corvane.waitForShortcuts()) {
            state.SkipWithError("corvane did not take its shortcuts");
            return;
        }
        settle(2000);
        observer().arm();
        QElapsedTimer timer;
        timer.start();
        observer().pressChord({KeyShiftL, KeyControlL, KeyE});
        if (!waitForOverlay(5000)) {
            state.SkipWithError("the overlay was not painted within 5 s");
            return;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        settle(50);
        observer().pressChord({KeyEscape});
        if (!QTest::qWaitFor([&] { return corvane.log().contains("Screenshot selection cancelled"); }, 5000)) {
            state.SkipWithError("Escape did not end the selection");
            return;
        }
        corvane.stop();
    }
}
#endif

// One selection per repetition, so the aggregates are over single selections.
BENCHMARK(BM_Corvane_ShortcutToOverlayPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->Apply(BenchStatistics::spread);
#ifdef CORVANE_BENCH_DESKTOP
BENCHMARK(BM_RunningCorvane_ShortcutToOverlayPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->Apply(BenchStatistics::spread);
BENCHMARK(BM_StartedCorvane_FirstShortcutToOverlayPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(8)
    ->Apply(BenchStatistics::spread);
#endif
BENCHMARK(BM_Flameshot_GuiToOverlayPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->Apply(BenchStatistics::spread);
}

int main(int argc, char **argv)
{
#ifdef CORVANE_BENCH_DESKTOP
    XDesktopSession desktop;
    QString error;
    if (desktop.start(XDesktopSession::Parts::WindowManagerAndTrayHost, &error, "1920x1080x24")) {
        g_desktop = &desktop;
        qputenv("DISPLAY", desktop.display().toLatin1());
        qunsetenv("WAYLAND_DISPLAY");
    } else {
        fprintf(stderr, "no private desktop (%s): on the display given.\n", qPrintable(error));
    }
#endif
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        fprintf(stderr, "bench_overlay needs an X display (run it under xvfb-run).\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef CORVANE_BENCH_DESKTOP
    delete g_corvane;
#endif
    return 0;
}
