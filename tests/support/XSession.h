#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

// A private X server for one end-to-end test: Xvfb on a free display with a window manager
// (openbox) and, when asked, a tray host (trayer), driven through xdotool. Stopped with the object.
class XSession
{
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // The first of the tools that is not installed; empty when all are.
    static QString missingTool(const QStringList &tools);
    // Starts the server, the tray host when asked (before the window manager: a window mapped
    // while openbox is still starting can stay unmapped) and openbox. Says on the console what failed.
    bool start(bool withTrayHost);
    void stopTrayHost();

    QString display() const { return m_display; }
    // The system environment pointed at this server, with no session bus.
    QProcessEnvironment environment() const;
    // Makes the config, data, cache and runtime folders of an application run under home.
    static void prepareAppHome(const QString &home);
    // The environment of a corvane run on this server with its folders under home; nothing
    // listens at its backend and update addresses.
    QProcessEnvironment appEnvironment(const QString &home) const;
    // Runs a program against this server and returns its trimmed standard output.
    QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr) const;
    QString xdotool(const QStringList &arguments) const { return run(QStringLiteral("xdotool"), arguments); }
    QStringList visibleWindows(const QStringList &criteria) const;
    QStringList windowsNamed(const QString &pattern) const;
    QRect geometry(const QString &window) const;
    // Saves the whole screen as a PNG (ImageMagick's import) in the test output folder.
    void screenshot(const QString &name) const;

    // Polls until the condition holds, serving events meanwhile.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000);
    static void stop(QProcess &process);

private:
    bool startTrayHost();

    QProcess m_xserver;
    QProcess m_windowManager;
    QProcess m_trayHost;
    QString m_display;
};
