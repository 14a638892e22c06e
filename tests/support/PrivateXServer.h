#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A private Xvfb, so no other test's keys or focus changes reach ours. It picks a free display
// itself (-displayfd) and goes with the test, also when the test crashes.
class PrivateXServer
{
public:
    PrivateXServer() = default;
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;
    ~PrivateXServer() { stop(); }

    // False when Xvfb is missing or did not come up.
    bool start(const QByteArray &screenSize = "1024x768x24");
    void stop();
    QByteArray display() const { return m_display; }

    // Standard output of a program run to its end (at most `timeoutMs`).
    static QString run(const QString &program, const QStringList &arguments, int timeoutMs = 10000);
    // A window's place on the X server, as its window manager left it (xdotool).
    static QRect windowGeometry(quint64 window);

private:
    pid_t m_pid = -1;
    QByteArray m_display;
};
