#pragma once

#include "ReplayStore.h"

#include <QString>
#include <QThreadStorage>

#include <atomic>

// Nonces kept in Redis, so several backend processes behind one load balancer refuse a nonce
// that any of them has seen. Each claim is one script run: it refuses timestamps from before the
// epoch kept in Redis (set when missing, which means Redis has lost what it knew) and adds the
// nonce to the set of its second; a Redis at its maxmemory gets room by forgetting its oldest
// second and raising the epoch past it. Workers talk to Redis without blocking, one connection
// each, on their own event loops: a slow Redis delays only the requests waiting on it, which get
// Unavailable after a short time-out, never Fresh.
class RedisReplayStore : public ReplayStore
{
public:
    // host: an address or a name (resolved once, here).
    RedisReplayStore(const QString &host, quint16 port, int timeoutMs = 500);
    ~RedisReplayStore() override;

    // "redis://HOST:PORT": the host and port, or false.
    static bool parseUrl(const QString &url, QString *host, quint16 *port);

    // Waits for the answer in a local event loop; servers use claimLater().
    Claim claim(const QByteArray &nonce, qint64 sentAt, qint64 expiresAt, qint64 nowSeconds) override;
    void claimLater(ReplayCheck *check, const QByteArray &nonce, qint64 sentAt, qint64 expiresAt,
                    qint64 nowSeconds) override;
    QString describe() const override;

    // Connects now, and sets the epoch to `epoch` unless Redis has one; the reason when it cannot.
    QString probe(qint64 epoch);
    // Redis's maxmemory-policy, asked now; empty with *error set when it cannot be read (a
    // managed Redis may not allow CONFIG). Any policy but noeviction may drop a nonce early and
    // let its replay through. Its maxmemory is read too: nonces stamped ahead of the clock may
    // take half of it.
    QString evictionPolicy(QString *error);

    // What a nonce takes in Redis, about: its digest in its second's set.
    static constexpr qint64 BytesPerNonce = 75;

    class Connection;

private:
    Connection *connection();

    QString m_host;
    QString m_address;
    quint16 m_port;
    int m_timeoutMs;
    std::atomic<qint64> m_aheadCap{0}; // nonces stamped ahead Redis may hold; 0: no bound
    QThreadStorage<Connection *> m_connections;
};
