#include "RedisReplayStore.h"

#include <QDateTime>
#include <QUrl>

#include <hiredis/hiredis.h>

namespace {
const QByteArray KeyPrefix = "corvane:nonce:";
// After a failed connect, requests are refused at once for this long instead of each waiting.
constexpr qint64 RetryPauseMs = 500;

timeval toTimeval(int ms)
{
    return timeval{ms / 1000, (ms % 1000) * 1000};
}
}

RedisReplayStore::RedisReplayStore(const QString &host, quint16 port, int timeoutMs)
    : m_host(host)
    , m_port(port)
    , m_timeoutMs(timeoutMs)
{
}

RedisReplayStore::~RedisReplayStore() = default;

RedisReplayStore::Connection::~Connection()
{
    close();
}

void RedisReplayStore::Connection::close()
{
    if (context)
        redisFree(context);
    context = nullptr;
}

bool RedisReplayStore::parseUrl(const QString &url, QString *host, quint16 *port)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("redis") || parsed.host().isEmpty()
        || parsed.port() <= 0 || !(parsed.path().isEmpty() || parsed.path() == QLatin1String("/")))
        return false;
    *host = parsed.host();
    *port = quint16(parsed.port());
    return true;
}

QString RedisReplayStore::describe() const
{
    return QStringLiteral("redis://%1:%2").arg(m_host).arg(m_port);
}

QString RedisReplayStore::probe()
{
    QString error;
    connection(&error);
    return error;
}

RedisReplayStore::Connection *RedisReplayStore::connection(QString *error)
{
    if (!m_connections.hasLocalData())
        m_connections.setLocalData(new Connection);
    Connection *connection = m_connections.localData();
    if (connection->context)
        return connection;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    if (nowMs < connection->retryAfterMs) {
        *error = QStringLiteral("waiting before the next connect");
        return nullptr;
    }
    connection->context = redisConnectWithTimeout(m_host.toUtf8().constData(), m_port, toTimeval(m_timeoutMs));
    if (!connection->context || connection->context->err) {
        *error = connection->context ? QString::fromUtf8(connection->context->errstr) : QStringLiteral("out of memory");
        connection->close();
        connection->retryAfterMs = nowMs + RetryPauseMs;
        return nullptr;
    }
    redisSetTimeout(connection->context, toTimeval(m_timeoutMs));
    return connection;
}

ReplayStore::Claim RedisReplayStore::claim(const QByteArray &nonce, qint64 expiresAt, qint64 nowSeconds)
{
    const QByteArray key = KeyPrefix + nonce;
    const long long ttl = qMax<qint64>(1, expiresAt - nowSeconds + 1);
    redisReply *reply = nullptr;
    // A connection kept from before may have gone stale (Redis restarted): one fresh try then.
    for (int attempt = 0; attempt < 2 && !reply; ++attempt) {
        QString error;
        Connection *connection = this->connection(&error);
        if (!connection)
            return Claim::Unavailable;
        // The nonce goes as a binary-safe argument, never into the command text.
        reply = static_cast<redisReply *>(
            redisCommand(connection->context, "SET %b 1 NX EX %lld", key.constData(), size_t(key.size()), ttl));
        if (!reply)
            connection->close();
    }
    if (!reply) {
        // This thread's next requests fail fast for a moment rather than each waiting for a time-out.
        m_connections.localData()->retryAfterMs = QDateTime::currentMSecsSinceEpoch() + RetryPauseMs;
        return Claim::Unavailable;
    }
    Claim claim = Claim::Unavailable;
    if (reply->type == REDIS_REPLY_STATUS && QByteArray(reply->str, qsizetype(reply->len)) == "OK")
        claim = Claim::Fresh;
    else if (reply->type == REDIS_REPLY_NIL)
        claim = Claim::Replayed;
    freeReplyObject(reply);
    return claim;
}
