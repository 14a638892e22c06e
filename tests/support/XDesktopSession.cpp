/*
 * Builds a throwaway X desktop out of child processes and looks at it through what command-line
 * tools print. The server comes first: the display number it reports goes into m_display, and
 * environment() turns that, with the state of m_bus, into the variables handed to every program
 * started after it. The tray host and openbox count as up only when a query against the server
 * shows them, not when their process merely runs. stop() ends the clients before the server.
 */
#include "support/XDesktopSession.h"

#include "platform/Preferences.h"

#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Searches the PATH of this process in the order given, so the caller can name the tool in a skip
// message.
QString XDesktopSession::missingTool(const QStringList &tools)
{
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return {};
}

bool XDesktopSession::start(Parts parts, QString *error, const QByteArray &screen)
{
    // With many tests starting and stopping servers at once, a display number just given up can
    // lose its socket to the old server's clean-up: a second try takes a new one.
    QString problem;
    for (int attempt = 0; attempt < 2; ++attempt) {
        problem = startOnce(parts, screen);
        if (problem.isEmpty())
            return true;
        // Runs after the second failure too, so a failed start leaves no child behind. The
        // children's output is already in problem by then, and m_display is overwritten once a new
        // server reports its number.
        stop();
    }
    if (error)
        *error = problem;
    else
        qWarning().noquote() << problem;
    return false;
}

// Each start call sits in the condition of an else-if chain, so the first failure ends the chain
// and is the one reported; an empty result means success. Parts::TrayHost, for example, starts the
// server and trayer and never reaches openbox.
QString XDesktopSession::startOnce(Parts parts, const QByteArray &screen)
{
    QString problem;
    if (!startServer(screen))
        problem = QStringLiteral("Xvfb did not start");
    // The tray host first: a window mapped while openbox is still starting can stay unmapped.
    else if ((parts == Parts::WindowManagerAndTrayHost || parts == Parts::TrayHost) && !startTrayHost())
        problem = QStringLiteral("trayer did not show its panel: ") + QString::fromLocal8Bit(m_trayHost.readAll());
    else if ((parts == Parts::WindowManager || parts == Parts::WindowManagerAndTrayHost) && !startWindowManager())
        problem = QStringLiteral("openbox did not start: ") + QString::fromLocal8Bit(m_windowManager.readAll());
    return problem;
}

// Uses plain fork and exec instead of QProcess, so no application object is needed. It blocks
// until Xvfb has written a whole line or closed its end of the pipe.
bool XDesktopSession::startServer(const QByteArray &screen)
{
    const QByteArray xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toLocal8Bit();
    int fds[2];
    // pipe() sets no close-on-exec flag, which lets Xvfb inherit the write end under the number
    // passed to it.
    if (xvfb.isEmpty() || pipe(fds) != 0)
        return false;
    // Everything the child needs is made before the fork: it may only exec.
    const QByteArray fd = QByteArray::number(fds[1]);
    // The flag closes this descriptor at the exec, while the copies dup2 makes stay open. If the
    // open fails, the server just keeps the test's own output.
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_serverPid = fork();
    if (m_serverPid == 0) {
        // Outlives the exec: the kernel sends SIGTERM to the server when the thread that forked it
        // ends, even if no destructor ran.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        // -displayfd picks a free display and writes its number once it accepts connections.
        execl(xvfb.constData(), "Xvfb", "-displayfd", fd.constData(), "-screen", "0", screen.constData(), "-nolisten",
              "tcp", static_cast<char *>(nullptr));
        // Reached only if the exec failed. _exit skips the exit handlers and buffered output
        // inherited from the test, and closing the pipe gives the parent an end of file without a
        // number.
        _exit(127);
    }
    // As long as the parent held this end, the read below would never see the end of file of a
    // server that died early.
    close(fds[1]);
    if (devNull >= 0)
        close(devNull);
    QByteArray number;
    char c;
    // A failed fork leaves m_serverPid at -1 and skips the loop. The bytes "1", "2" and a newline
    // give number "12", so the display becomes ":12".
    while (m_serverPid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    close(fds[0]);
    if (number.isEmpty()) {
        // Collects a child that exited without reporting a display, so it doesn't stay a zombie.
        stop();
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    return true;
}

// The environment is fixed at this moment, so m_display must be set before. Merged channels put
// error output into the readAll() of the failure messages. The modifier runs between fork and
// exec, where only simple system calls such as prctl are allowed.
void XDesktopSession::startChild(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start(program, arguments);
}

bool XDesktopSession::startTrayHost()
{
    startChild(m_trayHost, QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--width"), QStringLiteral("10"), QStringLiteral("--height"), QStringLiteral("24"),
                QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--transparent"),
                QStringLiteral("false")});
    // The tray selection is owned once trayer shows its panel.
    return m_trayHost.waitForStarted(5000) && waitFor([this] {
               return !visibleWindows({QStringLiteral("--class"), QStringLiteral("trayer")}).isEmpty();
           });
}

// A running process is not enough: a window manager that is ready sets this property on the root
// window, and xprop then prints a "window id" in its answer. Until then the text is missing and
// the poll goes on.
bool XDesktopSession::startWindowManager()
{
    startChild(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    return m_windowManager.waitForStarted(5000)
        && waitFor(
               [this] {
                   return run(QStringLiteral("xprop"),
                              {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                       .contains(QLatin1String("window id"));
               },
               30000);
}

bool XDesktopSession::startSessionBus(QString *error)
{
    QString problem;
    // The bus hands its services this session's display, as a desktop's bus does.
    if (m_bus.start(&problem, SessionBus::Services::Standard, environment()) && m_bus.startAccessibilityBus(&problem))
        return true;
    m_bus.stop();
    if (error)
        *error = problem;
    else
        qWarning().noquote() << problem;
    return false;
}

void XDesktopSession::stopTrayHost()
{
    stopProcess(m_trayHost);
}

// Can be called repeatedly: processes that are not running are passed over, and so is a server
// already collected.
void XDesktopSession::stop()
{
    stopProcess(m_trayHost);
    stopProcess(m_windowManager);
    m_bus.stop();
    if (m_serverPid > 0) {
        kill(m_serverPid, SIGTERM);
        // Waits for the server to be gone, so it has finished its own clean-up before a retry
        // starts another.
        waitpid(m_serverPid, nullptr, 0);
    }
    // A pid that has been collected may be reused, so a later stop() must not signal it.
    m_serverPid = -1;
}

QProcessEnvironment XDesktopSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Without a bus of its own, none: the tray icon uses XEmbed, and nothing autolaunches a bus per
    // display. Programs find the accessibility bus through the session bus, as on a desktop.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               m_bus.isRunning() ? m_bus.address() : QStringLiteral("unix:path=/nonexistent/corvane-test"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    return env;
}

void XDesktopSession::prepareAppHome(const QString &home)
{
    for (const char *name : {"config", "data", "cache", "runtime"})
        QDir(home).mkpath(QString::fromLatin1(name));
    // The runtime directory should be open to its owner alone (0700); mkpath leaves the mode to
    // the umask, which usually lets others read it.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A returning user: a main window opens on its tabs, not on the first-run onboarding.
    Preferences(home + QStringLiteral("/config/com.dunvik.corvane/preferences.json"))
        .setBool(QStringLiteral("hasCompletedOnboarding"), true);
}

// The folder names match those of prepareAppHome, which should run first. storedHistory() looks
// for the history under the same data folder.
QProcessEnvironment XDesktopSession::appEnvironment(const QString &home) const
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

QString XDesktopSession::run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    // False after ten seconds or when the program could not start. The caller then gets whatever
    // was printed, possibly nothing, so an empty result doesn't tell a failure from no match.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList XDesktopSession::visibleWindows(const QStringList &criteria) const
{
    // xdotool prints one window id per line. Skipping empty parts turns no output into an empty
    // list; otherwise it would hold one empty string and look like a match.
    return xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect XDesktopSession::geometry(const QString &window) const
{
    QRect rect;
    const QStringList lines =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Lines look like "X=100" or "WIDTH=300"; others, such as the window id, match no branch.
        // Moving keeps the size, so the order of lines doesn't matter: these two give a right() of
        // 399. With no output the rectangle stays null.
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

void XDesktopSession::screenshot(const QString &name) const
{
    QDir().mkpath(TestEnv::outputDir());
    run(QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), TestEnv::outputDir() + QLatin1Char('/') + name});
}

// The condition is tested before the deadline, so it runs at least once, and once more after the
// last pause. Time spent inside it counts, so a slow tool can stretch the wait past timeoutMs.
bool XDesktopSession::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Asks with SIGTERM first and kills after five seconds, so a stubborn program holds the test for
// about ten at most.
void XDesktopSession::stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
