#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>

// A private X desktop for tests of the real binary: Xvfb on a free display, a tray host
// (trayer) and a window manager (openbox), with xdotool and ImageMagick to look and act.
class XDesktopSession
{
public:
    ~XDesktopSession();

    // The tools that are missing ("" when all are there).
    static QString missingTools();
    // Starts the three; false with a reason when one does not come up.
    bool start(QString *error);
    void stop();

    // The environment of a client of this display (no session bus, no Wayland).
    QProcessEnvironment environment() const;
    QString run(const QString &program, const QStringList &arguments) const;
    QStringList visibleWindows(const QStringList &criteria) const;
    QRect geometry(const QString &window) const;
    void xdotool(const QStringList &arguments) const { run(QStringLiteral("xdotool"), arguments); }
    void screenshot(const QString &path) const;

    static void stopProcess(QProcess &process);

private:
    QProcess m_xserver;
    QProcess m_windowManager;
    QProcess m_trayHost;
    QString m_display;
};

// Polls until the condition holds, serving events meanwhile.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}
