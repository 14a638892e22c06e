#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One Corvane per user and display: the first process listens on a local socket in the user's
// runtime folder; a later launch asks it to reopen its main window and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &socketPath = defaultSocketPath(), QObject *parent = nullptr);

    // $XDG_RUNTIME_DIR (or Qt's private runtime folder) + a name for this display.
    static QString defaultSocketPath();

    // Asks a running instance to reopen; true when one answered.
    bool askRunningInstanceToReopen(int timeoutMs = 3000);
    // Starts listening; a socket left behind by a process that died is replaced. False with
    // *error set when listening is impossible.
    bool listen(QString *error = nullptr);

    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A second launch asked this instance to show its main window.
    void reopenRequested();

private:
    void onConnection();

    QString m_socketPath;
    QLocalServer m_server;
};
