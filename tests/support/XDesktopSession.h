#pragma once

#include "support/SessionBus.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

// A private X desktop for tests: Xvfb on a free display, and when asked a window manager (openbox)
// and a tray host (trayer), and a session bus with the accessibility bus, with xdotool, xprop and
// ImageMagick to look and act. What it started
// goes with it, also when the test crashes. Until start() its programs run on this process's own
// display, so a test that started its session in main() can look through a fresh object.
class XDesktopSession
{
public:
    // TrayHost: the tray host alone, on a desktop with no window manager.
    enum class Parts { Server, WindowManager, WindowManagerAndTrayHost, TrayHost };

    XDesktopSession() = default;
    ~XDesktopSession() { stop(); }
    XDesktopSession(const XDesktopSession &) = delete;
    XDesktopSession &operator=(const XDesktopSession &) = delete;

    // The first of the tools that is not installed; empty when all are.
    static QString missingTool(const QStringList &tools);
    // False with a reason (in *error, else on the console) when a part does not come up. The
    // server needs no event loop, so it can start before the application.
    bool start(Parts parts, QString *error = nullptr, const QByteArray &screen = "1024x768x24");
    // Starts openbox and waits until it manages windows; before start() it goes on the test's
    // own display. stop() ends it.
    bool startWindowManager();
    // A private session bus with the accessibility bus on it, for the programs of this session: the
    // desktop a screen reader and GTK programs meet. False with a reason as start() gives it.
    bool startSessionBus(QString *error = nullptr);
    void stopTrayHost();
    void stop();

    QString display() const { return m_display; }
    // The system environment pointed at this server and its session bus (none unless started),
    // with no Wayland.
    QProcessEnvironment environment() const;
    // Where the accessibility bus listens; empty without startSessionBus().
    QString accessibilityBusAddress() const { return m_bus.accessibilityAddress(); }
    // Makes the config, data, cache and runtime folders of an application run under home.
    static void prepareAppHome(const QString &home);
    // The environment of a corvane run on this server with its folders under home; nothing
    // listens at its backend and update addresses.
    QProcessEnvironment appEnvironment(const QString &home) const;

    // Runs a program against this server and returns its trimmed standard output.
    QString run(const QString &program, const QStringList &arguments) const;
    QString xdotool(const QStringList &arguments) const { return run(QStringLiteral("xdotool"), arguments); }
    QStringList visibleWindows(const QStringList &criteria) const;
    QStringList windowsNamed(const QString &pattern) const
    {
        return visibleWindows({QStringLiteral("--name"), pattern});
    }
    // A window's place on the server, as its window manager left it.
    QRect geometry(const QString &window) const;
    // Saves the whole screen as a PNG (ImageMagick's import) in the test output folder.
    void screenshot(const QString &name) const;

    // Polls until the condition holds, serving events meanwhile.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000);
    static void stopProcess(QProcess &process);

private:
    QString startOnce(Parts parts, const QByteArray &screen);
    bool startServer(const QByteArray &screen);
    bool startTrayHost();
    void startChild(QProcess &process, const QString &program, const QStringList &arguments);

    pid_t m_serverPid = -1;
    SessionBus m_bus;
    QProcess m_windowManager;
    QProcess m_trayHost;
    QString m_display;
};
