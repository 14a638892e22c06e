#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class XDesktopSession;

// The real corvane program of this build on a test's desktop, its output (standard output and
// errors together) kept for the test to read and shown when a test failed.
class CorvaneProcess : public QObject
{
public:
    explicit CorvaneProcess(QObject *parent = nullptr);
    ~CorvaneProcess() override;

    static QString binary();

    // On the desktop with its folders under home (prepared by XDesktopSession::prepareAppHome),
    // asking the backend at backendUrl (none listens when empty); extra goes into its environment
    // last, e.g. QT_LOGGING_RULES. False when the program did not start.
    bool start(const XDesktopSession &desktop, const QString &home, const QByteArray &backendUrl = {},
               const QHash<QString, QString> &extra = {}, const QStringList &arguments = {});
    bool start(const QProcessEnvironment &env, const QStringList &arguments = {});
    // Until it takes its global shortcuts: from then on it answers the keys as a user presses them.
    bool waitForShortcuts(int timeoutMs = 20000);
    bool waitForLog(const QByteArray &text, int timeoutMs = 15000);
    void stop();

    QProcess &process() { return m_process; }
    qint64 processId() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Everything it wrote so far, read up to now even when no event loop ran since.
    const QByteArray &log() const;
    // For a test's cleanup(): the output on the console when the test just failed.
    void showLogIfFailed() const;

private:
    mutable QProcess m_process;
    mutable QByteArray m_log;
};
