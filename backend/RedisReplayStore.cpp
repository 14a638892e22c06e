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

RedisReplayStore::~RedisReplayStore()
{
    disconnect();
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
    const std::lock_guard lock(m_mutex);
    m_retryAfterMs = 0;
    return ensureConnected(QDateTime::currentMSecsSinceEpoch()) ? QString() : m_lastError;
}

bool RedisReplayStore::ensureConnected(qint64 nowMs)
{
    if (m_context)
        return true;
    if (nowMs < m_retryAfterMs)
        return false;
    m_context = redisConnectWithTimeout(m_host.toUtf8().constData(), m_port, toTimeval(m_timeoutMs));
    if (!m_context || m_context->err) {
        m_lastError = m_context ? QString::fromUtf8(m_context->errstr) : QStringLiteral("out of memory");
        disconnect();
        m_retryAfterMs = nowMs + RetryPauseMs;
        return false;
    }
    redisSetTimeout(m_context, toTimeval(m_timeoutMs));
    return true;
}

void RedisReplayStore::disconnect()
{
    if (m_context)
        redisFree(m_context);
    m_context = nullptr;
}

ReplayStore::Claim RedisReplayStore::claim(const QByteArray &nonce, qint64 expiresAt, qint64 nowSeconds)
{
    const std::lock_guard lock(m_mutex);
    if (!ensureConnected(QDateTime::currentMSecsSinceEpoch()))
        return Claim::Unavailable;
    const QByteArray key = KeyPrefix + nonce;
    const long long ttl = qMax<qint64>(1, expiresAt - nowSeconds + 1);
    // The nonce goes as a binary-safe argument, never into the command text.
    auto *reply = static_cast<redisReply *>(
        redisCommand(m_context, "SET %b 1 NX EX %lld", key.constData(), size_t(key.size()), ttl));
    if (!reply) {
        // Timed out or cut off: the next requests fail fast for a moment rather than each waiting.
        m_lastError = QString::fromUtf8(m_context->errstr);
        disconnect();
        m_retryAfterMs = QDateTime::currentMSecsSinceEpoch() + RetryPauseMs;
        return Claim::Unavailable;
    }
    Claim claim = Claim::Unavailable;
    if (reply->type == REDIS_REPLY_STATUS && QByteArray(reply->str, qsizetype(reply->len)) == "OK")
        claim = Claim::Fresh;
    else if (reply->type == REDIS_REPLY_NIL)
        claim = Claim::Replayed;
    else
        m_lastError = reply->type == REDIS_REPLY_ERROR ? QString::fromUtf8(reply->str, qsizetype(reply->len))
                                                      : QStringLiteral("unexpected reply");
    freeReplyObject(reply);
    return claim;
}
