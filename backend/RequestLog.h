#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

// One plain line per request on stderr: method, path (its first 200 characters; the parser lets
// only visible ASCII through, so it cannot forge lines), client address, action, status and duration. Bodies,
// keys and signatures never go in.
class RequestLog
{
public:
    static constexpr qsizetype MaxPathLength = 200;

    RequestLog(const QByteArray &method, const QByteArray &path);

    void setAction(const QString &action) { m_action = action; }
    // The client's address, as a checked address's text.
    void setClient(const QString &client) { m_client = client; }
    void write(int status, const QString &note = QString()) const;

private:
    QByteArray m_method;
    QByteArray m_path;
    QString m_action;
    QString m_client;
    QElapsedTimer m_timer;
};
