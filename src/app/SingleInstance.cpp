#include "app/SingleInstance.h"
#include "app/ShellLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QByteArray reopenMessage = "reopen\n";
const QByteArray acknowledgement = "ok\n";

// Only a process of the same user may ask: the runtime folder is private already, and the
// peer's credentials say who is on the other end of the socket.
bool peerIsSameUser(QLocalSocket *socket)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::SingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(socketPath)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

QString SingleInstance::defaultSocketPath()
{
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("WAYLAND_DISPLAY");
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/com.dunvik.corvane") + (display.isEmpty() ? QString() : QLatin1Char('-') + display)
        + QStringLiteral(".socket");
}

SingleInstance::Answer SingleInstance::askRunningInstanceToReopen(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        // Only a refusal says nobody is there; a connection still pending is someone busy.
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
            return Answer::NobodyListening;
        return Answer::NoAnswer;
    }
    socket.write(reopenMessage);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return Answer::NoAnswer;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return Answer::NoAnswer;
    }
    return socket.readLine() == acknowledgement ? Answer::Reopened : Answer::NoAnswer;
}

bool SingleInstance::listen(QString *error)
{
    // Only the lock's holder may replace the socket: the kernel drops the lock when its holder
    // ends, and never because it is slow. A socket that still takes connections is alive too.
    const QByteArray lockPath = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
    if (m_lockFd < 0)
        m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd >= 0 && ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (code == EWOULDBLOCK) {
            if (error)
                *error = QStringLiteral("another Corvane holds %1").arg(QFile::decodeName(lockPath));
            return false;
        }
    }
    if (QFileInfo::exists(m_socketPath) || QFileInfo(m_socketPath).isSymLink()) {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        const bool connected = probe.waitForConnected(500);
        const QLocalSocket::LocalSocketError probeError = probe.error();
        probe.abort();
        if (connected
            || (probeError != QLocalSocket::ConnectionRefusedError
                && probeError != QLocalSocket::ServerNotFoundError)) {
            if (error)
                *error = QStringLiteral("another Corvane is listening on %1").arg(m_socketPath);
            return false;
        }
        // Refused: a socket file left by a process that ended without cleaning up.
        QLocalServer::removeServer(m_socketPath);
    }
    if (m_server.listen(m_socketPath))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void SingleInstance::serve(QLocalSocket *socket)
{
    // Served and forgotten: a connection that stays idle is closed, and the oldest goes when
    // too many are open, so idle peers never fill the descriptor table.
    m_connections.removeAll(nullptr);
    while (m_connections.size() >= MaxConnections) {
        QLocalSocket *oldest = m_connections.takeFirst();
        oldest->abort();
        oldest->deleteLater();
    }
    m_connections.append(socket);
    QTimer::singleShot(MessageTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        const QByteArray message = socket->readLine();
        if (message == reopenMessage) {
            // Without the answer the second instance says this one did not answer; it still reopens.
            if (socket->write(acknowledgement) != acknowledgement.size())
                qCWarning(lcShell, "[Corvane] Could not answer the second launch: %s",
                          qUtf8Printable(socket->errorString()));
            Q_EMIT reopenRequested();
        }
        socket->disconnectFromServer();
    });
}
