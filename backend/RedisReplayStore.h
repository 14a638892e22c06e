#pragma once

#include "ReplayStore.h"

#include <QString>

#include <mutex>

struct redisContext;

// Nonces kept in Redis ("SET key 1 NX EX ttl"), so several backend processes behind one load
// balancer refuse a nonce that any of them has seen. When Redis cannot be asked the answer is
// Unavailable, never Fresh.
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
    bool ensureConnected(qint64 nowMs);
    void disconnect();

    QString m_host;
    quint16 m_port;
    int m_timeoutMs;
    std::mutex m_mutex;
    redisContext *m_context = nullptr;
    qint64 m_retryAfterMs = 0;
    QString m_lastError;
};
