// From the refine shortcut's key press to the result panel painted on screen with its
// placeholder, measured from outside as the user sees it: the real corvane on a private X server
// (Xvfb, openbox, a tray host), a text window of another program with its text selected, and the
// keys sent through XTest.
//
// The key press's time is when the fake key is sent (the X server handles it at once); the paint
// is the first Damage report inside the panel's window after the window manager mapped it, where
// the window is then (one mapped outside the screen counts once it is moved onto it). Both are
// read on CLOCK_MONOTONIC to the microsecond. The X server's own stamp of the key event (an
// XInput2 raw event, whole milliseconds on the same clock in Xvfb) must agree with the send time,
// or the run stops. The scripted backend holds its answer back for 10 s (its first piece and the
// answer's head), so no network time is in the figure. Each repetition is one key press, so the
// aggregates are over single presses; "first use" starts corvane afresh before each press.
//
// Each row names the road its presses take to the selected text: the accessibility bus (AT-SPI)
// or the PRIMARY selection. Corvane's debug log says which road each capture took; a press that
// took another road stops its row, so a desktop whose accessibility bus is not reached cannot pass
// for the accessibility road. The desktop has an XDG_RUNTIME_DIR of its own: the accessibility bus
// puts its socket there, and desktops of one user would otherwise share it. Escape is sent through
// XTest once the panel holds the input focus, and timed from the key to the panel's frame unmapped
// (the window manager takes it off the screen), for corvane and the floor alike.
//
// The floor is measured in the same run, on the same desktop: floor_panel, a bare Qt program that
// grabs Alt+E on the root window and shows one reused small frameless panel. Its capture rows read
// the selected text first, on its main thread and waiting for it (PRIMARY, or corvane's own look
// over the accessibility bus): what the target and the programs on its road take to answer. A
// summary at the end gives n, min, median and p90 of each, each median over the floor's and, for
// the rows with a capture floor, over that floor's.
//
// Each row's presses come in three blocks, the rows taking turns. `--load=busy` runs them beside a
// build-like load in a session of its own on the same processors (bench/BusyLoad.h); `--load=both`
// alternates quiet and busy blocks in one run and gives each busy median over its quiet one. Pin
// the run to the processors it may use: `taskset -c 6,7 build/bench/bench_panelshow --load=both`.
//
// Needs Xvfb, openbox, trayer, xdotool and dbus-daemon (scripts/install-deps), and mousepad for the
// GTK row (skipped without it); runs on a display of its own, so it does not need one.
#include "BenchStatistics.h"
#include "BusyLoad.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/prctl.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr xcb_keysym_t KeyAltL = 0xffe9;
constexpr xcb_keysym_t KeyE = 0x0065;
constexpr xcb_keysym_t KeyEscape = 0xff1b;

// The program whose selected text the shortcut takes: a Qt window that says nothing on the
// accessibility bus (its PRIMARY selection is read), the same on the bus, or a GTK editor.
enum class Target { QtPlain, QtAccessible, Gtk };

// Who answers the shortcut: corvane, or floor_panel bare or reading the selection first.
enum class Program { Corvane, Floor, FloorPrimary, FloorAccessibility };

const char *expectedRoad(Target target)
{
    return target == Target::QtPlain ? "PRIMARY" : "AT-SPI";
}

const QString TargetText = QStringLiteral("I live here since two years, and I enjoy it very much.");

// CLOCK_MONOTONIC in milliseconds, with the microseconds as the fraction.
double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Serves Qt's event loop (QProcess output) for a while.
void serve(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class Desktop
{
public:
    ~Desktop() { stop(); }

    bool start(QString *error)
    {
        const QString bin = QStringLiteral(CORVANE_BUILD_DIR);
        for (const char *tool : {"Xvfb", "openbox", "trayer", "xdotool", "dbus-daemon", "dbus-send"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                *error = QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool));
                return false;
            }
        }
        launch(m_xserver, QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
               QProcessEnvironment::systemEnvironment());
        if (!waitFor([this] { return m_xserver.canReadLine(); }, 15000)) {
            *error = QStringLiteral("Xvfb did not start");
            return false;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(m_xserver.readLine()).trimmed();
        if (!m_home.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        for (const char *name : {"config", "data", "cache", "runtime"})
            QDir(m_home.path()).mkpath(QString::fromLatin1(name));
        QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The bus and what it activates (the accessibility bus) live in this desktop's runtime folder.
        QProcessEnvironment busEnv = environment();
        busEnv.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        launch(m_bus, QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--print-address=1")},
               busEnv);
        if (!waitFor([this] { return m_bus.canReadLine(); }, 10000)) {
            *error = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        m_busAddress = QString::fromLatin1(m_bus.readLine()).trimmed();
        // The accessibility bus, by D-Bus activation; its socket must be this desktop's own.
        const QString accessibilityBus = run(QStringLiteral("dbus-send"),
                                             {QStringLiteral("--session"), QStringLiteral("--dest=org.a11y.Bus"),
                                              QStringLiteral("--print-reply=literal"), QStringLiteral("/org/a11y/bus"),
                                              QStringLiteral("org.a11y.Bus.GetAddress")});
        if (accessibilityBus.isEmpty()) {
            *error = QStringLiteral("the accessibility bus did not start");
            return false;
        }
        if (accessibilityBus.contains(QLatin1String("path="))
            && !accessibilityBus.contains(runtimeDir() + QLatin1Char('/'))) {
            *error = QStringLiteral("the accessibility bus is not this desktop's own: ") + accessibilityBus;
            return false;
        }
        launch(m_trayHost, QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--width"), QStringLiteral("10"), QStringLiteral("--height"), QStringLiteral("24"),
                QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--transparent"),
                QStringLiteral("false")},
               environment());
        if (!waitFor(
                [this] {
                    return !windows({QStringLiteral("--class"), QStringLiteral("trayer")}).isEmpty();
                },
                30000)) {
            *error = QStringLiteral("trayer did not show");
            return false;
        }
        launch(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, environment());
        if (!waitFor(
                [this] {
                    return run(QStringLiteral("xprop"),
                               {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                        .contains(QLatin1String("window id"));
                },
                15000)) {
            *error = QStringLiteral("openbox did not start");
            return false;
        }

        // The backend answers only after 10 s: the panel stays on its placeholder.
        m_backend.setProcessChannelMode(QProcess::MergedChannels);
        launch(m_backend, bin + QStringLiteral("/backend/corvane-backend"),
               {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--provider"),
                QStringLiteral("scripted"), QStringLiteral("--fixtures"), QStringLiteral(CORVANE_FIXTURES),
                QStringLiteral("--chunk-length"), QStringLiteral("100000"), QStringLiteral("--chunk-delay"),
                QStringLiteral("10000"), QStringLiteral("--first-delay"), QStringLiteral("10000")},
               QProcessEnvironment::systemEnvironment());
        QByteArray backendLog;
        if (!waitFor(
                [&] {
                    backendLog += m_backend.readAll();
                    return backendLog.contains("listening on");
                },
                10000)) {
            *error = QStringLiteral("the backend did not start");
            return false;
        }
        const qsizetype at = backendLog.indexOf("listening on ") + 13;
        m_backendAddress = QString::fromLatin1(backendLog.mid(at, backendLog.indexOf(' ', at) - at));

        // Two windows of another program: one on the accessibility bus, one only with PRIMARY.
        if (!startTarget(m_plainTarget, false, &m_plainWindow)
            || !startTarget(m_accessibleTarget, true, &m_accessibleWindow)) {
            *error = QStringLiteral("the text window did not show");
            return false;
        }
        startGtkTarget();
        return openConnection(error);
    }

    void stop()
    {
        if (m_keySymbols)
            xcb_key_symbols_free(m_keySymbols);
        m_keySymbols = nullptr;
        if (m_connection)
            xcb_disconnect(m_connection);
        m_connection = nullptr;
        for (QProcess *process : {&m_corvane, &m_gtkTarget, &m_accessibleTarget, &m_plainTarget, &m_backend,
                                  &m_windowManager, &m_trayHost, &m_bus, &m_xserver}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }

    // The program that answers the shortcut: corvane, or the floor it is compared with.
    bool startCorvane(Program program)
    {
        stopCorvane();
        m_running = program;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QStringLiteral("http://") + m_backendAddress);
        env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true"));
        m_corvane.setProcessChannelMode(QProcess::MergedChannels);
        m_corvaneLog.clear();
        QStringList arguments;
        if (program == Program::FloorPrimary)
            arguments << QStringLiteral("--capture=primary");
        else if (program == Program::FloorAccessibility)
            arguments << QStringLiteral("--capture=accessibility");
        launch(m_corvane,
               program != Program::Corvane ? QStringLiteral(CORVANE_BUILD_DIR "/bench/floor_panel")
                                           : QStringLiteral(CORVANE_BUILD_DIR "/src/app/corvane"),
               arguments, env);
        if (!waitFor(
                [this] {
                    m_corvaneLog += m_corvane.readAll();
                    return m_corvaneLog.contains("Global shortcuts started");
                },
                30000))
            return false;
        // What start-up does in the background (the text recogniser's warm-up) settles first, as it
        // has when a user reaches for the shortcut.
        serve(2000);
        return true;
    }

    void stopCorvane()
    {
        if (m_corvane.state() == QProcess::NotRunning)
            return;
        m_corvane.terminate();
        if (!m_corvane.waitForFinished(5000)) {
            m_corvane.kill();
            m_corvane.waitForFinished(5000);
        }
    }

    bool corvaneRunning(Program program) const
    {
        return m_corvane.state() == QProcess::Running && m_running == program;
    }

    // Activates the text window and selects its text: all of it, or all but its last character
    // every other time, so that no press finds the selection the last one read.
    bool hasTarget(Target target) const { return target != Target::Gtk || !m_gtkWindow.isEmpty(); }

    void selectText(Target target)
    {
        const QString window =
            target == Target::Gtk ? m_gtkWindow : (target == Target::QtAccessible ? m_accessibleWindow : m_plainWindow);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QStringList keys{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")};
        if (m_selections++ % 2)
            keys << QStringLiteral("shift+Left");
        run(QStringLiteral("xdotool"), keys);
        serve(150);
    }

    // Presses Alt+E; milliseconds from the key event to the panel's first paint, or none.
    std::optional<double> pressShortcutUntilPainted(QString *error)
    {
        drainEvents();
        m_panelFrame = XCB_NONE;
        m_logMark = corvaneLog().size();
        // The server stamps the key in whole milliseconds; the figure is taken from our own finer
        // clock at the moment the fake key is sent, which the server handles at once.
        const double sent = monotonicMs();
        fakeKey(XCB_KEY_PRESS, KeyAltL);
        fakeKey(XCB_KEY_PRESS, KeyE);
        fakeKey(XCB_KEY_RELEASE, KeyE);
        fakeKey(XCB_KEY_RELEASE, KeyAltL);
        xcb_flush(m_connection);

        std::optional<quint32> keyTime;
        std::optional<xcb_rectangle_t> frame;
        xcb_window_t frameWindow = XCB_NONE;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            xcb_generic_event_t *event = nextEvent(20);
            if (!event)
                continue;
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> owned(event, &free);
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_GE_GENERIC) {
                auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
                if (generic->extension == m_xinputOpcode && generic->event_type == XCB_INPUT_RAW_KEY_PRESS && !keyTime)
                    keyTime = reinterpret_cast<xcb_input_raw_key_press_event_t *>(event)->time;
            } else if (type == XCB_MAP_NOTIFY && !frame) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect) {
                    frameWindow = map->window;
                    frame = geometry(map->window);
                }
            } else if (type == XCB_CONFIGURE_NOTIFY && frame) {
                // A panel mapped outside the screen counts once it is moved onto it.
                const auto *configure = reinterpret_cast<xcb_configure_notify_event_t *>(event);
                if (configure->window == frameWindow)
                    frame = xcb_rectangle_t{configure->x, configure->y, configure->width, configure->height};
            } else if (type == m_damageEventBase + XCB_DAMAGE_NOTIFY && frame && keyTime) {
                const double painted = monotonicMs();
                const auto *damage = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                if (coveredShare(damage->area, *frame) < 0.25)
                    continue;
                // The key's stamp and our clock must be one clock, or the figure means nothing.
                if (qAbs(qint32(*keyTime - quint32(quint64(sent)))) > 50) {
                    *error = QStringLiteral("the X server's clock is not CLOCK_MONOTONIC (key stamped %1, sent at %2)")
                                 .arg(*keyTime)
                                 .arg(quint64(sent));
                    return std::nullopt;
                }
                m_panelFrame = frameWindow;
                return painted - sent;
            }
        }
        *error = !keyTime
            ? QStringLiteral("no key event seen")
            : (!frame ? QStringLiteral("no panel was mapped") : QStringLiteral("the panel was not painted"));
        return std::nullopt;
    }

    // The road the last press's capture took ("AT-SPI", "PRIMARY", "copy", ...), from corvane's
    // debug log; empty when it named none in time.
    QString waitForRoad(int timeoutMs)
    {
        static const QRegularExpression line(QStringLiteral("(?:Selection|Floor) capture \\d+ took the (.+) road\\."));
        QString road;
        waitFor(
            [&] {
                const QRegularExpressionMatch match = line.match(corvaneLog().mid(m_logMark));
                road = match.captured(1);
                return match.hasMatch();
            },
            timeoutMs);
        return road;
    }

    // Escape closes the panel once it holds the input focus; waits until it is gone: the window
    // manager's frame of the panel unmapped, seen on our own connection. Milliseconds from the
    // key sent to then in *ms. False when the panel never took the focus or did not close.
    bool closePanel(QString *error, double *ms = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        while (!holdsFocus(m_panelFrame)) {
            if (timer.elapsed() > 5000) {
                *error = QStringLiteral("the panel did not take the focus");
                return false;
            }
            QThread::msleep(2);
        }
        drainEvents();
        const double sent = monotonicMs();
        fakeKey(XCB_KEY_PRESS, KeyEscape);
        fakeKey(XCB_KEY_RELEASE, KeyEscape);
        xcb_flush(m_connection);
        timer.restart();
        bool unmapped = false;
        while (!unmapped && timer.elapsed() < 5000) {
            xcb_generic_event_t *event = nextEvent(20);
            if (!event)
                continue;
            unmapped = (event->response_type & 0x7f) == XCB_UNMAP_NOTIFY
                && reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window == m_panelFrame;
            if (unmapped && ms)
                *ms = monotonicMs() - sent;
            free(event);
        }
        serve(100);
        if (!unmapped)
            *error = QStringLiteral("Escape did not close the panel");
        return unmapped;
    }

    QString takeCorvaneLog()
    {
        const QString log = corvaneLog();
        m_corvaneLog.clear();
        return log;
    }

    QString corvaneLog()
    {
        m_corvaneLog += m_corvane.readAll();
        return QString::fromUtf8(m_corvaneLog);
    }

private:
    QString runtimeDir() const { return m_home.path() + QStringLiteral("/runtime"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    static void launch(QProcess &process, const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &env)
    {
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        process.waitForStarted(5000);
    }

    QString run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QStringList windows(const QStringList &criteria) const
    {
        const QString found = run(QStringLiteral("xdotool"),
                                  QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria);
        return found.isEmpty() ? QStringList() : found.split(QLatin1Char('\n'));
    }

    template <typename Condition> static bool waitFor(Condition condition, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            serve(50);
        }
        return true;
    }

    bool startTarget(QProcess &process, bool accessible, QString *window)
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (accessible)
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        launch(process, QStringLiteral(CORVANE_BUILD_DIR "/tests/capture/capture_target"),
               {QStringLiteral("--text"), TargetText}, env);
        if (!waitFor([&] { return process.canReadLine(); }, 15000))
            return false;
        process.readLine();
        return waitFor(
            [&] {
                const QStringList found = windows({QStringLiteral("--pid"), QString::number(process.processId())});
                *window = found.isEmpty() ? QString() : found.last();
                return !window->isEmpty();
            },
            10000);
    }

    // mousepad with the text in a file of its own, settings in the desktop's folder; none when it
    // is not installed (its row is skipped).
    void startGtkTarget()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mousepad")).isEmpty())
            return;
        const QString home = m_home.path() + QStringLiteral("/gtk");
        QDir(home).mkpath(QStringLiteral("."));
        QFile file(home + QStringLiteral("/text.txt"));
        if (!file.open(QIODevice::WriteOnly) || file.write(TargetText.toUtf8()) != TargetText.toUtf8().size())
            return;
        file.close();
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home);
        launch(m_gtkTarget, QStringLiteral("mousepad"), {file.fileName()}, env);
        waitFor(
            [&] {
                const QStringList found = windows({QStringLiteral("--pid"), QString::number(m_gtkTarget.processId())});
                m_gtkWindow = found.isEmpty() ? QString() : found.last();
                return !m_gtkWindow.isEmpty();
            },
            15000);
    }

    bool openConnection(QString *error)
    {
        m_connection = xcb_connect(qPrintable(m_display), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            *error = QStringLiteral("no connection to ") + m_display;
            return false;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_keySymbols = xcb_key_symbols_alloc(m_connection);

        const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(m_connection, &xcb_input_id);
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
        const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
        if (!xinput || !xinput->present || !damage || !damage->present || !xtest || !xtest->present) {
            *error = QStringLiteral("the X server lacks XInput2, DAMAGE or XTEST");
            return false;
        }
        m_xinputOpcode = xinput->major_opcode;
        m_damageEventBase = damage->first_event;
        free(xcb_input_xi_query_version_reply(m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr));
        free(xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));

        // Raw key presses of every device, whoever grabs them.
        struct
        {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } rawKeys{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
        xcb_input_xi_select_events(m_connection, m_root, 1, &rawKeys.head);
        // Top-level windows mapped and unmapped; everything drawn on the screen.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_damage_create(m_connection, xcb_generate_id(m_connection), m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_connection);
        return true;
    }

    void fakeKey(uint8_t type, xcb_keysym_t symbol)
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_keySymbols, symbol);
        if (!codes)
            return;
        xcb_test_fake_input(m_connection, type, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        free(codes);
    }

    xcb_generic_event_t *nextEvent(int timeoutMs)
    {
        if (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            return event;
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&fd, 1, timeoutMs);
        return xcb_poll_for_event(m_connection);
    }

    void drainEvents()
    {
        xcb_aux_sync();
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            free(event);
    }

    void xcb_aux_sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    // Whether the input focus is on the top-level window or inside it (the window manager's
    // frame holds the client window).
    bool holdsFocus(xcb_window_t topLevel)
    {
        if (topLevel == XCB_NONE)
            return false;
        xcb_get_input_focus_reply_t *focus =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        xcb_window_t window = focus ? focus->focus : XCB_NONE;
        free(focus);
        while (window != XCB_NONE && window != m_root && window != XCB_INPUT_FOCUS_POINTER_ROOT) {
            if (window == topLevel)
                return true;
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
            window = tree ? tree->parent : XCB_NONE;
            free(tree);
        }
        return false;
    }

    xcb_rectangle_t geometry(xcb_window_t window)
    {
        xcb_rectangle_t rect{0, 0, 0, 0};
        if (xcb_get_geometry_reply_t *reply =
                xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr)) {
            rect = {reply->x, reply->y, reply->width, reply->height};
            free(reply);
        }
        return rect;
    }

    static double coveredShare(const xcb_rectangle_t &damage, const xcb_rectangle_t &frame)
    {
        const int left = qMax(int(damage.x), int(frame.x));
        const int top = qMax(int(damage.y), int(frame.y));
        const int right = qMin(damage.x + damage.width, frame.x + frame.width);
        const int bottom = qMin(damage.y + damage.height, frame.y + frame.height);
        if (right <= left || bottom <= top || frame.width == 0 || frame.height == 0)
            return 0;
        return double(right - left) * (bottom - top) / (double(frame.width) * frame.height);
    }

    QProcess m_xserver;
    QProcess m_bus;
    QProcess m_trayHost;
    QProcess m_windowManager;
    QProcess m_backend;
    QProcess m_corvane;
    Program m_running = Program::Corvane;
    QProcess m_plainTarget;
    int m_selections = 0;
    QProcess m_accessibleTarget;
    QProcess m_gtkTarget;
    QString m_gtkWindow;
    QString m_display;
    QString m_busAddress;
    QString m_backendAddress;
    QString m_plainWindow;
    QString m_accessibleWindow;
    QByteArray m_corvaneLog;
    QTemporaryDir m_home;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_panelFrame = XCB_NONE;
    qsizetype m_logMark = 0;
    xcb_key_symbols_t *m_keySymbols = nullptr;
    uint8_t m_xinputOpcode = 0;
    uint8_t m_damageEventBase = 0;
};

Desktop *desktop(benchmark::State &state)
{
    static std::unique_ptr<Desktop> shared;
    static QString failure;
    if (!shared && failure.isEmpty()) {
        shared = std::make_unique<Desktop>();
        if (!shared->start(&failure))
            shared.reset();
        else
            qAddPostRoutine([] { shared.reset(); });
    }
    if (!shared)
        state.SkipWithError(qPrintable(failure));
    return shared.get();
}

// One row of the summary: who answers the shortcut, where the selected text comes from and the
// capture floor (the row of floor_panel reading the same text) it is held against.
struct Row
{
    const char *label;
    Target target;
    bool firstUse;
    Program program;
    int presses;
    const char *captureFloor = nullptr;
};

// The order within a block: the floors, then corvane started afresh for each first press, then
// the warm rows on the corvane the last first press left warmed.
const Row Rows[] = {
    {"floor_reused_panel", Target::QtPlain, false, Program::Floor, 30},
    {"floor_primary_capture", Target::QtPlain, false, Program::FloorPrimary, 30},
    {"floor_accessibility_capture", Target::QtAccessible, false, Program::FloorAccessibility, 30},
    {"floor_accessibility_gtk_mousepad", Target::Gtk, false, Program::FloorAccessibility, 30},
    {"first_use_primary_selection", Target::QtPlain, true, Program::Corvane, 8, "floor_primary_capture"},
    {"first_use_accessibility", Target::QtAccessible, true, Program::Corvane, 8, "floor_accessibility_capture"},
    {"primary_selection", Target::QtPlain, false, Program::Corvane, 30, "floor_primary_capture"},
    {"accessibility", Target::QtAccessible, false, Program::Corvane, 30, "floor_accessibility_capture"},
    {"accessibility_gtk_mousepad", Target::Gtk, false, Program::Corvane, 30, "floor_accessibility_gtk_mousepad"},
};

// Each row's presses are spread over this many blocks, the rows (and with --load=both the quiet
// and the busy blocks) taking turns, so that what the shared machine does meanwhile falls on all.
constexpr int Blocks = 3;

BusyLoad &load()
{
    static BusyLoad shared;
    return shared;
}

std::string sampleKey(const char *label, bool busy)
{
    return std::string(label) + (busy ? " (busy)" : "");
}

// The Escape that closed each press's panel: key sent → the panel's frame unmapped.
std::string escapeKey(const std::string &key)
{
    return key + " escape";
}

// Every press's figure by row and load, for the side-by-side summary at the end.
std::map<std::string, std::vector<double>> &samples()
{
    static std::map<std::string, std::vector<double>> all;
    return all;
}

// Rows stopped by a press that took another road, with the reason: their figures are left out.
std::map<std::string, std::string> &refused()
{
    static std::map<std::string, std::string> all;
    return all;
}

void BM_ShortcutToPanelPainted(benchmark::State &state, Row row, bool busy)
{
    const std::string key = sampleKey(row.label, busy);
    Desktop *session = desktop(state);
    if (!session)
        return;
    if (!session->hasTarget(row.target)) {
        state.SkipWithError("mousepad is not installed or did not show");
        return;
    }
    if (refused().count(key)) {
        state.SkipWithError(refused().at(key).c_str());
        return;
    }
    load().set(busy);
    for (auto _ : state) {
        if ((row.firstUse || !session->corvaneRunning(row.program)) && !session->startCorvane(row.program)) {
            state.SkipWithError("corvane did not start");
            return;
        }
        session->selectText(row.target);
        QString error;
        const std::optional<double> ms = session->pressShortcutUntilPainted(&error);
        if (!ms) {
            fprintf(stderr, "%s\n", qPrintable(session->corvaneLog()));
            state.SkipWithError(qPrintable(error));
            return;
        }
        // A press that took another road than its row names measured something else.
        if (row.program != Program::Floor) {
            const QString road = session->waitForRoad(5000);
            if (road != QLatin1String(expectedRoad(row.target))) {
                fprintf(stderr, "%s\n", qPrintable(session->corvaneLog()));
                const QString message =
                    QStringLiteral("the press took the %1 road, not %2")
                        .arg(road.isEmpty() ? QStringLiteral("no") : road, QLatin1String(expectedRoad(row.target)));
                refused()[key] = message.toStdString();
                state.SkipWithError(qPrintable(message));
                session->closePanel(&error);
                return;
            }
        }
        state.SetIterationTime(*ms / 1000.0);
        samples()[key].push_back(*ms);
        double escapeMs = 0;
        if (!session->closePanel(&error, &escapeMs)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        samples()[escapeKey(key)].push_back(escapeMs);
        // CORVANE_BENCH_LOG=1 shows what corvane said meanwhile (its timing lines, say).
        if (qEnvironmentVariableIsSet("CORVANE_BENCH_LOG"))
            fprintf(stderr, "%.1f ms\n%s\n", *ms, qPrintable(session->takeCorvaneLog()));
    }
}

void printSummary(const std::vector<bool> &loads)
{
    const auto median = [](const std::string &key) {
        const std::vector<double> &values = samples()[key];
        return values.empty() ? 0.0 : BenchStatistics::percentile(values, 0.5);
    };
    for (const bool busy : loads) {
        const double floorMedian = median(sampleKey("floor_reused_panel", busy));
        printf("\nkey press to panel painted, %s, ms (floor: bare Qt, one reused panel, pre-warmed; capture floor: "
               "the same reading the text first)\n",
               busy ? "busy (a session of its own with spinning jobs on the same processors)" : "quiet");
        printf("%-40s %4s %7s %7s %7s %8s %9s %8s\n", "", "n", "min", "median", "p90", "x floor", "x capture",
               loads.size() > 1 && busy ? "x quiet" : "");
        for (const Row &row : Rows) {
            const std::string key = sampleKey(row.label, busy);
            if (refused().count(key)) {
                printf("%-40s refused: %s\n", row.label, refused().at(key).c_str());
                continue;
            }
            const std::vector<double> &values = samples()[key];
            if (values.empty())
                continue;
            const double rowMedian = median(key);
            const double captureFloor = row.captureFloor ? median(sampleKey(row.captureFloor, busy)) : 0.0;
            printf("%-40s %4zu %7.1f %7.1f %7.1f %8.2f", row.label, values.size(),
                   *std::min_element(values.begin(), values.end()), rowMedian, BenchStatistics::percentile(values, 0.9),
                   floorMedian > 0 ? rowMedian / floorMedian : 0.0);
            if (captureFloor > 0)
                printf(" %9.2f", rowMedian / captureFloor);
            else
                printf(" %9s", "");
            const double quiet = median(sampleKey(row.label, false));
            if (busy && quiet > 0)
                printf(" %8.2f", rowMedian / quiet);
            printf("\n");
        }
        // Escape, from the key to the panel's frame unmapped, against the bare panel hidden by the
        // same key.
        const double floorEscape = median(escapeKey(sampleKey("floor_reused_panel", busy)));
        printf("\nEscape to panel gone (its frame unmapped), %s, ms (floor: the bare Qt panel hidden by Escape)\n",
               busy ? "busy" : "quiet");
        printf("%-40s %4s %7s %7s %7s %8s\n", "", "n", "min", "median", "p90", "x floor");
        for (const Row &row : Rows) {
            const std::string key = escapeKey(sampleKey(row.label, busy));
            const std::vector<double> &values = samples()[key];
            if (values.empty() || refused().count(sampleKey(row.label, busy)))
                continue;
            const double rowMedian = median(key);
            printf("%-40s %4zu %7.1f %7.1f %7.1f %8.2f\n", row.label, values.size(),
                   *std::min_element(values.begin(), values.end()), rowMedian, BenchStatistics::percentile(values, 0.9),
                   floorEscape > 0 ? rowMedian / floorEscape : 0.0);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    BusyLoad::Mode mode;
    if (!BusyLoad::takeOption(&argc, argv, &mode))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::vector<bool> loads = BusyLoad::loadsOf(mode);
    if (!load().startFor(mode))
        return 1;
    // One key press per repetition, so the median is over single presses.
    for (int block = 0; block < Blocks; ++block) {
        for (const bool busy : loads) {
            for (const Row &row : Rows) {
                // The presses shared out over the blocks: 30 as 10, 10, 10; 8 as 3, 3, 2.
                const int presses = row.presses / Blocks + (block < row.presses % Blocks ? 1 : 0);
                const std::string name =
                    std::string(row.label) + "/" + BusyLoad::name(busy) + "/block:" + std::to_string(block);
                benchmark::RegisterBenchmark(name.c_str(), BM_ShortcutToPanelPainted, row, busy)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1)
                    ->Repetitions(presses)
                    ->Apply(BenchStatistics::spread);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    load().stop();
    printSummary(loads);
    return 0;
}
