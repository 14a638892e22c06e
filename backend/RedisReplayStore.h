#pragma once

#include "ReplayStore.h"

#include <QString>
#include <QThreadStorage>

struct redisContext;

// Nonces kept in Redis ("SET key 1 NX EX ttl"), so several backend processes behind one load
// balancer refuse a nonce that any of them has seen. When Redis cannot be asked the answer is
// Unavailable, never Fresh. Each worker thread has its own connection, so they do not wait on
// one another.
class RedisReplayStore : public ReplayStore
{
public:
    RedisReplayStore(const QString &host, quint16 port, int timeoutMs = 1000);
    ~RedisReplayStore() override;

    // "redis://HOST:PORT": the host and port, or false.
    static bool parseUrl(const QString &url, QString *host, quint16 *port);

    Claim claim(const QByteArray &nonce, qint64 expiresAt, qint64 nowSeconds) override;
    QString describe() const override;

    // Tries to connect now; the reason when it cannot.
    QString probe();

private:
    struct Connection {
        ~Connection();
        void close();
        redisContext *context = nullptr;
        qint64 retryAfterMs = 0;
    };

    // This thread's connection, connected; nullptr when Redis cannot be reached now.
    Connection *connection(QString *error);

    QString m_host;
    quint16 m_port;
    int m_timeoutMs;
    QThreadStorage<Connection *> m_connections;
};
