#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

// The real corvane-backend, started on a free loopback port; its log is kept for the test to read.
class BackendProcess : public QObject
{
public:
    explicit BackendProcess(QObject *parent = nullptr);
    ~BackendProcess() override;

    static QString binary();

    // False when it has not said where it listens within 10 s; log() then says why.
    bool start(const QStringList &arguments);
    // The scripted provider answering from the replies in dir (its own when empty), in pieces of
    // chunkLength characters chunkDelay ms apart.
    bool startWithFixtures(const QString &dir, int chunkLength, int chunkDelay, const QStringList &extra = {});

    void stop();
    // As a crash would: no chance to tidy up.
    void kill();

    qint64 processId() const { return m_process.processId(); }
    // What the process holds now (VmRSS), in MiB; -1 when it cannot be read.
    int memoryMiB() const { return statusField("VmRSS"); }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // The most memory the process has held so far (VmHWM), in MiB; -1 when it cannot be read.
    int peakMemoryMiB() const { return statusField("VmHWM"); }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", as CORVANE_BACKEND_URL takes it.
    QByteArray baseUrl() const;
    // Everything it wrote so far, read up to now even when no event loop ran since.
    const QByteArray &log() const;

private:
    int statusField(const char *name) const;

    mutable QProcess m_process;
    mutable QByteArray m_log;
    quint16 m_port = 0;
};
