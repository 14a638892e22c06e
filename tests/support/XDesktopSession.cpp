#include "support/XDesktopSession.h"

#include <QStandardPaths>

XDesktopSession::~XDesktopSession()
{
    stop();
}

QString XDesktopSession::missingTools()
{
    for (const char *tool : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    }
    return {};
}

bool XDesktopSession::start(QString *error)
{
    // -displayfd picks a free display and writes its number to our standard output.
    m_xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp")});
    if (!m_xserver.waitForStarted(5000) || !waitUntil([this] { return m_xserver.canReadLine(); })) {
        *error = QStringLiteral("Xvfb did not start");
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xserver.readLine()).trimmed();

    // The tray host first: a window mapped while openbox is still starting can stay unmapped.
    m_trayHost.setProcessEnvironment(environment());
    m_trayHost.setProcessChannelMode(QProcess::MergedChannels);
    m_trayHost.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--width"), QStringLiteral("10"),
                                                QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                                                QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
    if (!m_trayHost.waitForStarted(5000)
        || !waitUntil([this] { return !visibleWindows({QStringLiteral("--class"), QStringLiteral("trayer")}).isEmpty(); })) {
        *error = QStringLiteral("trayer did not show its panel: ") + QString::fromLocal8Bit(m_trayHost.readAll());
        return false;
    }
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_windowManager.waitForStarted(5000) || !waitUntil([this] {
            return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id"));
        })) {
        *error = QStringLiteral("openbox did not start");
        return false;
    }
    return true;
}

void XDesktopSession::stop()
{
    stopProcess(m_trayHost);
    stopProcess(m_windowManager);
    stopProcess(m_xserver);
}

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

QProcessEnvironment XDesktopSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // No session bus: the tray icon uses XEmbed, and nothing autolaunches a bus per display.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/corvane-test"));
    return env;
}

QString XDesktopSession::run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList XDesktopSession::visibleWindows(const QStringList &criteria) const
{
    return run(QStringLiteral("xdotool"), QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect XDesktopSession::geometry(const QString &window) const
{
    QRect rect;
    const QStringList lines =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .split(QLatin1Char('\n'));
    for (const QString &line : lines) {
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

void XDesktopSession::screenshot(const QString &path) const
{
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
}
