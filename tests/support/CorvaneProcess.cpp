/*
 * Runs the application as a child process and gathers its output while a test waits for text in
 * it. Each start ends the previous run and begins with an empty log. Output reaches the log from
 * two places, the readyRead handler and log() itself, and readAll() hands over each byte once, so
 * nothing is doubled.
 */
#include "support/CorvaneProcess.h"

#include "support/XDesktopSession.h"

#include <QDebug>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

CorvaneProcess::CorvaneProcess(QObject *parent)
    : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // It goes with the test, also when the test crashes.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(&m_process, &QProcess::readyRead, this, [this] { m_log += m_process.readAll(); });
}

CorvaneProcess::~CorvaneProcess()
{
    stop();
}

QString CorvaneProcess::binary()
{
    return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/src/app/corvane");
}

bool CorvaneProcess::start(const XDesktopSession &desktop, const QString &home, const QByteArray &backendUrl,
                           const QHash<QString, QString> &extra, const QStringList &arguments)
{
    QProcessEnvironment env = desktop.appEnvironment(home);
    if (!backendUrl.isEmpty())
        env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QString::fromLatin1(backendUrl));
    // Goes in last, so an entry here replaces one of the same name from the desktop or the backend
    // address.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        env.insert(it.key(), it.value());
    return start(env, arguments);
}

bool CorvaneProcess::start(const QProcessEnvironment &env, const QStringList &arguments)
{
    // Must come first: QProcess refuses to start while it is running, and output of the old run
    // would land in the new log.
    stop();
    m_log.clear();
    m_process.setProcessEnvironment(env);
    m_process.start(binary(), arguments);
    return m_process.waitForStarted(5000);
}

bool CorvaneProcess::waitForShortcuts(int timeoutMs)
{
    return waitForLog("Global shortcuts started", timeoutMs);
}

bool CorvaneProcess::waitForLog(const QByteArray &text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
}

void CorvaneProcess::stop()
{
    XDesktopSession::stopProcess(m_process);
}

const QByteArray &CorvaneProcess::log() const
{
    m_log += m_process.readAll();
    return m_log;
}

void CorvaneProcess::showLogIfFailed() const
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "corvane's output:\n" << QString::fromUtf8(log());
}
