#pragma once

#include <QProcess>
#include <QString>

// A private PulseAudio daemon with one null sink (the default output), reachable only through
// its own socket; this process's PULSE_SERVER points at it. Works as root and as a user.
class PulseTestServer
{
public:
    PulseTestServer();
    ~PulseTestServer();

    // Starts the daemon and waits until it answers; false with a reason when it cannot.
    // Without the sink the server has no output, so nothing to capture either.
    bool start(QString *error = nullptr, bool withSink = true);
    // Ends the daemon at once, as a crash would.
    void kill();
    bool isRunning() const { return m_daemon.state() != QProcess::NotRunning; }

    // Starts playing 16-bit little-endian mono raw audio into the sink; the event loop runs on.
    bool playRaw(const QString &file, int sampleRate = 16000);
    bool isPlaying() const { return m_player.state() != QProcess::NotRunning; }

    static QString speechSample(); // "go forward ten meters"

private:
    QStringList clientArguments() const;

    QString m_runtimeDir;
    QString m_socket;
    QProcess m_daemon;
    QProcess m_player;
};
