#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalSocket;

// One Corvane per user and display: the first process listens on a local socket in the user's
// runtime folder; a later launch asks it to reopen its main window and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR (or Qt's private runtime folder) + a name for this display.
    static QString defaultSocketPath();

    enum class Answer {
        Reopened,
        // Nothing there, or a socket nobody accepts on (connecting was refused).
        NobodyListening,
        // Something accepted the connection but did not answer in time: a busy instance.
        NoAnswer,
    };
    // Asks a running instance to reopen.
    Answer askRunningInstanceToReopen(int timeoutMs = 3000);
    // Starts listening, holding a lock beside the socket for as long as this object lives. A
    // socket left behind by a process that ended (its lock free, connecting refused) is replaced,
    // never one whose owner is only slow. False with *error set when listening is impossible.
    bool listen(QString *error = nullptr);

    // A connection gets this long to send its message.
    static constexpr int MessageTimeoutMs = 1000;
    // At most this many connections are served at once; a newer one closes the oldest.
    static constexpr int MaxConnections = 8;

    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A second launch asked this instance to show its main window.
    void reopenRequested();

private:
    void onConnection();
    void serve(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer m_server;
    QList<QPointer<QLocalSocket>> m_connections;
    int m_lockFd = -1;
};
