/*
 * Runs a PulseAudio daemon and a paplay client as child processes around one Unix socket. The
 * constructor makes the runtime folder and sets PULSE_SERVER, so it has to run before client code
 * in this process reads that variable; start() then launches the daemon and polls it with pactl
 * until it answers. playRaw() names the sink that start() loads, so it needs a server started with
 * withSink. kill() ends both children and is also the clean-up after a failed start and in the
 * destructor.
 */
#include "support/PulseTestServer.h"

#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

PulseTestServer::PulseTestServer()
    : m_runtimeDir(TestEnv::root() + QStringLiteral("/pulse"))
    , m_socket(m_runtimeDir + QStringLiteral("/native"))
{
    QDir().mkpath(m_runtimeDir);
    // The socket takes anonymous clients, so it is the folder's mode, 0700, that keeps other users
    // out.
    QFile::setPermissions(m_runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + m_socket));
}

PulseTestServer::~PulseTestServer()
{
    kill();
}

QString PulseTestServer::speechSample()
{
    return QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");
}

QStringList PulseTestServer::clientArguments() const
{
    return {QStringLiteral("--server=unix:") + m_socket};
}

bool PulseTestServer::start(QString *error, bool withSink)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_runtimeDir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_runtimeDir);
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_runtimeDir);
    // The constructor set this for clients in this process, and the copied environment would pass
    // it on to the daemon.
    env.remove(QStringLiteral("PULSE_SERVER"));
    // No session bus: two daemons on one bus would contend for its name and the second exits.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/corvane-test"));
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // kill() gives the daemon no chance to remove its socket, so one from an earlier run may still
    // be here.
    QFile::remove(m_socket);
    // No configuration file (-n): only the socket and one null sink without rewinds, whose
    // monitor then records exactly what is played.
    QStringList arguments{QStringLiteral("-n"),
                          QStringLiteral("--daemonize=no"),
                          QStringLiteral("--system=false"),
                          QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--log-level=error"),
                          QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket};
    if (withSink)
        arguments << QStringLiteral("--load=module-null-sink sink_name=capsink norewinds=1 rate=16000 channels=1");
    m_daemon.start(QStringLiteral("pulseaudio"), arguments);
    if (!m_daemon.waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("pulseaudio did not start: ") + m_daemon.errorString();
        return false;
    }
    // A started process is not yet listening, hence the polling. The deadline is checked only
    // between passes and one pass may wait 2 s for pactl, so the total can go somewhat past 10 s.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QProcess info;
        info.start(QStringLiteral("pactl"), clientArguments() + QStringList{QStringLiteral("info")});
        if (info.waitForFinished(2000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0)
            return true;
        // A daemon that has exited won't answer any more, so the rest of the deadline is not
        // waited out.
        if (m_daemon.state() == QProcess::NotRunning)
            break;
        QThread::msleep(20);
    }
    if (error)
        *error = QStringLiteral("pulseaudio did not answer on ") + m_socket;
    kill();
    return false;
}

void PulseTestServer::kill()
{
    // The player comes before the early return below, so it is ended even when the daemon is
    // already gone.
    if (m_player.state() != QProcess::NotRunning) {
        m_player.kill();
        m_player.waitForFinished(5000);
    }
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

bool PulseTestServer::playRaw(const QString &file, int sampleRate)
{
    if (isPlaying())
        return false;
    m_player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_player.start(QStringLiteral("paplay"),
                   clientArguments()
                       + QStringList{QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                     QStringLiteral("--channels=1"), QStringLiteral("--rate=%1").arg(sampleRate),
                                     QStringLiteral("--device=capsink"), file});
    // True means that paplay was launched, not that it reached the sink or finished; isPlaying()
    // tells when it has ended.
    return m_player.waitForStarted(5000);
}
