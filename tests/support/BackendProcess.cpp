/*
 * Runs the backend as a child process for tests. start() launches it and waits until its log names
 * the port it got, from which baseUrl() builds the address. The log grows both on the ready-read
 * signal and on each call of log(); a read takes the bytes out of the process's buffer, so none is
 * added twice.
 */
#include "BackendProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

BackendProcess::BackendProcess(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { m_log += m_process.readAllStandardError(); });
}

BackendProcess::~BackendProcess()
{
    stop();
}

QString BackendProcess::binary()
{
    return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/backend/corvane-backend");
}

bool BackendProcess::start(const QStringList &arguments)
{
    // An old "listening" line left here would match at once and yield the port of the previous
    // run.
    m_log.clear();
    m_port = 0;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    m_process.start(binary(), QStringList{"--listen", "127.0.0.1:0"} + arguments);
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    // The match is assigned inside the condition so that the port can be captured from it
    // afterwards.
    if (!QTest::qWaitFor([&] { return (match = listening.match(QString::fromUtf8(log()))).hasMatch(); }, 10000))
        return false;
    m_port = quint16(match.captured(1).toUInt());
    return true;
}

bool BackendProcess::startWithFixtures(const QString &dir, int chunkLength, int chunkDelay, const QStringList &extra)
{
    QStringList arguments{"--provider", "scripted"};
    if (!dir.isEmpty())
        arguments << QStringLiteral("--fixtures") << dir;
    arguments << QStringLiteral("--chunk-length") << QString::number(chunkLength) << QStringLiteral("--chunk-delay")
              << QString::number(chunkDelay);
    return start(arguments + extra);
}

void BackendProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    m_process.waitForFinished(5000);
}

void BackendProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

QByteArray BackendProcess::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(m_port);
}

const QByteArray &BackendProcess::log() const
{
    m_log += m_process.readAllStandardError();
    return m_log;
}

int BackendProcess::statusField(const char *name) const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression field(QString::fromLatin1(name) + QStringLiteral(":\\s+(\\d+) kB"));
    const QRegularExpressionMatch match = field.match(QString::fromLatin1(status.readAll()));
    // The kernel reports kB and the division rounds down, so 2047 kB gives 1.
    return match.hasMatch() ? int(match.captured(1).toLongLong() / 1024) : -1;
}
