/*
 * Runs one X server, openbox and optionally trayer as QProcess members, and drives them through
 * short-lived tools. The first line Xvfb prints becomes m_display, which environment() passes to
 * every other program, so nothing else can run usefully before the server has answered. Readiness
 * is judged by polling tool output, with events served between tries. A start() that fails returns
 * at once and leaves what already runs to the destructor.
 */
#include "support/XSession.h"

#include "platform/Preferences.h"

#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QDebug>
#include <QStandardPaths>
#include <QTest>

// The clients go before the server they are connected to. Members that never started are passed
// over by stop().
XSession::~XSession()
{
    stop(m_trayHost);
    stop(m_windowManager);
    stop(m_xserver);
}

// Returns the first gap in the order given, searching the PATH of this process.
QString XSession::missingTool(const QStringList &tools)
{
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return {};
}

bool XSession::start(bool withTrayHost)
{
    // -displayfd picks a free display and writes its number to our standard output.
    m_xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp")});
    // waitForStarted only tells that the program was launched. The line arrives through the events
    // waitFor serves, and it comes once the server accepts connections, so clients can follow
    // directly.
    if (!m_xserver.waitForStarted(5000) || !waitFor([this] { return m_xserver.canReadLine(); })) {
        qWarning() << "Xvfb did not start:" << m_xserver.errorString();
        return false;
    }
    // The line "12" with its newline becomes ":12"; without trimmed() the newline would end up in
    // DISPLAY.
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xserver.readLine()).trimmed();
    if (withTrayHost && !startTrayHost())
        return false;
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // Openbox is ready when the root window carries the property a window manager sets to announce
    // itself; xprop prints "window id" only then. The limit is twice the usual one.
    if (!m_windowManager.waitForStarted(5000)
        || !waitFor(
            [this] {
                return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QLatin1String("window id"));
            },
            30000)) {
        qWarning() << "openbox did not start:" << m_windowManager.readAll();
        return false;
    }
    return true;
}

// Needs m_display, so it comes after the server has reported its number.
bool XSession::startTrayHost()
{
    m_trayHost.setProcessEnvironment(environment());
    // Puts trayer's error output into the readAll() of the report below.
    m_trayHost.setProcessChannelMode(QProcess::MergedChannels);
    m_trayHost.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--width"), QStringLiteral("10"),
                                                QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                                                QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
    if (!m_trayHost.waitForStarted(5000))
        return false;
    // The tray selection is owned once trayer shows its panel.
    if (waitFor([this] { return !visibleWindows({QStringLiteral("--class"), QStringLiteral("trayer")}).isEmpty(); }))
        return true;
    // This search leaves out --onlyvisible, so the report tells a panel that exists but was never
    // mapped from one that was never created.
    qWarning().noquote() << "trayer state" << m_trayHost.state() << "exit" << m_trayHost.exitCode() << "output"
                         << m_trayHost.readAll() << "windows"
                         << xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")});
    return false;
}

// The server and openbox keep running, so a test can go on without a tray; the destructor then
// finds this process already stopped.
void XSession::stopTrayHost()
{
    stop(m_trayHost);
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set even before start(), when it is empty: programs then find no display at all instead of
    // opening windows on the tester's own desktop.
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // With these two gone, toolkits can't pick Wayland or a forced Qt platform over the private
    // server.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // No session bus: the tray icon uses XEmbed, and nothing autolaunches a bus per display.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/corvane-test"));
    return env;
}

void XSession::prepareAppHome(const QString &home)
{
    for (const char *name : {"config", "data", "cache", "runtime"})
        QDir(home).mkpath(QString::fromLatin1(name));
    // A runtime directory should be for its owner alone (0700), while mkpath follows the umask.
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A returning user: a main window opens on its tabs, not on the first-run onboarding.
    Preferences(home + QStringLiteral("/config/com.dunvik.corvane/preferences.json"))
        .setBool(QStringLiteral("hasCompletedOnboarding"), true);
}

// Points at the folders prepareAppHome makes, so call that first with the same home. Two runs with
// different homes share no settings, data or cache.
QProcessEnvironment XSession::appEnvironment(const QString &home) const
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    // Nothing listens on the discard port: the check-in and the update check fail at once.
    env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QStringLiteral("http://127.0.0.1:9"));
    return env;
}

QString XSession::run(const QString &program, const QStringList &arguments, int *exitCode) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    // A program still running after ten seconds is killed when process goes out of scope; the
    // caller gets what it had printed by then.
    process.waitForFinished(10000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList XSession::visibleWindows(const QStringList &criteria) const
{
    // One window id per line; dropping empty parts makes no output an empty list, which callers
    // test with isEmpty().
    return xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList XSession::windowsNamed(const QString &pattern) const
{
    return visibleWindows({QStringLiteral("--name"), pattern});
}

QRect XSession::geometry(const QString &window) const
{
    QRect rect;
    const QStringList lines =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Takes the number after the equals sign, so "Y=40" gives 40. Lines with other keys are
        // parsed but match no branch, and if xdotool prints nothing the result is a null
        // rectangle.
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value);
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value);
    }
    return rect;
}

void XSession::screenshot(const QString &name) const
{
    // import picks the image format from the extension in name.
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), TestEnv::outputDir() + QLatin1Char('/') + name});
}

// Checks first and looks at the clock afterwards, so a condition that already holds returns
// without a pause, even with a timeout of 0. Otherwise it is tried again about every 50 ms, plus
// the time the check itself takes.
bool XSession::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// SIGTERM gives the program five seconds to leave on its own before it is killed; the second wait
// collects it.
void XSession::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
