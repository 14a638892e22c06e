#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The real corvane-backend, started on a free loopback port; its log is kept for the test to read.
class BackendProcess : public QObject
{
public:
    explicit BackendProcess(QObject *parent = nullptr) : QObject(parent)
    {
        connect(&m_process, &QProcess::readyReadStandardError, this, [this] { m_log += m_process.readAllStandardError(); });
    }
    ~BackendProcess() override { stop(); }

    static QString binary() { return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/backend/corvane-backend"); }

    // False when it has not said where it listens within 10 s.
    bool start(const QStringList &arguments)
    {
        m_log.clear();
        m_process.start(binary(), QStringList{"--listen", "127.0.0.1:0"} + arguments);
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QRegularExpressionMatch match;
        if (!QTest::qWaitFor([&] { return (match = listening.match(QString::fromUtf8(m_log))).hasMatch(); }, 10000))
            return false;
        m_port = quint16(match.captured(1).toUInt());
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    // As a crash would: no chance to tidy up.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    qint64 processId() const { return m_process.processId(); }
    // What the process holds now (VmRSS), in MiB; -1 when it cannot be read.
    int memoryMiB() const { return statusField("VmRSS"); }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // The most memory the process has held so far (VmHWM), in MiB; -1 when it cannot be read.
    int peakMemoryMiB() const { return statusField("VmHWM"); }
    quint16 port() const { return m_port; }
    const QByteArray &log() const { return m_log; }

private:
    int statusField(const char *name) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QRegularExpression field(QString::fromLatin1(name) + QStringLiteral(":\\s+(\\d+) kB"));
        const QRegularExpressionMatch match = field.match(QString::fromLatin1(status.readAll()));
        return match.hasMatch() ? int(match.captured(1).toLongLong() / 1024) : -1;
    }

    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};
