#include "RedisReplayStore.h"

#include "platform/Clock.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <iterator>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

namespace {
const QByteArray SecondPrefix = "corvane:nonces:";
const QByteArray EpochKey = "corvane:epoch";
// After a failed connect or a time-out, requests are refused at once for this long instead of each waiting.
constexpr qint64 RetryPauseMs = 500;
// How far the clocks of several instances may differ when they agree which seconds are still kept.
constexpr qint64 ClockSlack = 10;

// The nonces of each second are one set, so a full Redis (maxmemory with noeviction) can forget
// its oldest second whole and raise the epoch past it: what was forgotten can never be replayed,
// and current requests pass. The first write of a script is refused when Redis is over its
// maxmemory, and only that one: so the refused SADD tells us Redis is full, and once the oldest
// set is deleted the rest of the script may write.
// Only seconds that have come are forgotten (up to the asking instance's clock): forgetting one
// still ahead would raise the epoch past timestamps not yet current, and refuse them once they are.
// A request stamped ahead of the clock makes no room at all: when Redis is full it is refused
// (told to try again), so a flood stamped ahead cannot push current requests out. Nonces stamped
// ahead may also hold only part of Redis (a count from its maxmemory), so that a full Redis always
// has a second that has come to forget for a current request.
// KEYS: the epoch and the set of the request's second. ARGV: the epoch to set when there is none,
// the request's timestamp, the nonce's digest, the set's time to live, the prefix of the sets,
// the oldest and the newest second a set may be kept for, the current second, the nonces stamped
// ahead Redis may hold (0: no bound). 1: fresh, 0: seen
// before, -1: from before the epoch; when full, 2: fresh once the oldest second was forgotten, -3:
// refused as no newer than the oldest second (a request older than every second kept forgets
// nothing: making room for it would cost newer requests their place), -2: no second to forget,
// -4: stamped ahead of the clock.
const char ClaimScript[] = R"lua(
local epoch = tonumber(redis.call('GET', KEYS[1]))
if not epoch then
  local set = redis.pcall('SET', KEYS[1], ARGV[1])
  if type(set) == 'table' and set.err then return -2 end
  epoch = tonumber(ARGV[1])
end
local sent = tonumber(ARGV[2])
if sent < epoch then return -1 end
local now = tonumber(ARGV[8])
local aheadCap = tonumber(ARGV[9])
if sent > now and aheadCap > 0 and redis.call('SISMEMBER', KEYS[2], ARGV[3]) == 0 then
  local ahead = 0
  for second = now + 1, tonumber(ARGV[7]) do ahead = ahead + redis.call('SCARD', ARGV[5] .. second) end
  if ahead >= aheadCap then return -4 end
end
local result = 1
local added = redis.pcall('SADD', KEYS[2], ARGV[3])
if type(added) == 'table' and added.err then
  if not string.find(added.err, 'OOM', 1, true) then return added end
  if sent > now then return -4 end
  local second = math.max(epoch, tonumber(ARGV[6]))
  local last = math.min(tonumber(ARGV[7]), now)
  while second <= last and redis.call('EXISTS', ARGV[5] .. second) == 0 do second = second + 1 end
  if second > last then return -2 end
  if second > sent then return -3 end
  redis.call('DEL', ARGV[5] .. second)
  redis.call('SET', KEYS[1], second + 1)
  if sent == second then return -3 end
  added = redis.call('SADD', KEYS[2], ARGV[3])
  result = 2
end
if added == 0 then return 0 end
local ttl = tonumber(ARGV[4])
if redis.call('TTL', KEYS[2]) < ttl then redis.call('EXPIRE', KEYS[2], ttl) end
return result
)lua";

std::atomic<qint64> lastFullReport{0};

// Once a minute at most, so a flood does not become a flood of log lines.
void reportFull(qint64 code)
{
    const qint64 now = Clock::currentSecsSinceEpoch();
    qint64 last = lastFullReport.load();
    if (now - last < 60 || !lastFullReport.compare_exchange_strong(last, now))
        return;
    if (code == -2)
        qWarning().noquote() << QStringLiteral("[Backend] replay store full (Redis at its maxmemory) and no nonces "
                                               "left to forget: Redis holds other data");
    else
        qWarning().noquote() << QStringLiteral("[Backend] replay store full (Redis at its maxmemory): forgetting the "
                                               "oldest second of nonces; older timestamps are refused");
}

timeval toTimeval(int ms)
{
    return timeval{ms / 1000, (ms % 1000) * 1000};
}

ReplayStore::Claim claimFromReply(const redisReply *reply)
{
    if (!reply || reply->type != REDIS_REPLY_INTEGER)
        return ReplayStore::Claim::Unavailable;
    if (reply->integer == 2 || reply->integer == -2 || reply->integer == -3)
        reportFull(reply->integer);
    switch (reply->integer) {
    case 1:
    case 2:
        return ReplayStore::Claim::Fresh;
    case 0:
        return ReplayStore::Claim::Replayed;
    case -1:
    case -3:
        return ReplayStore::Claim::BeforeEpoch;
    case -2:
    case -4:
        return ReplayStore::Claim::Full;
    default:
        return ReplayStore::Claim::Unavailable;
    }
}
}

// One worker thread's asynchronous connection, driven by that thread's event loop through
// socket notifiers.
class RedisReplayStore::Connection
{
public:
    Connection(const QByteArray &address, quint16 port, int timeoutMs, const std::atomic<qint64> *aheadCap)
        : m_address(address)
        , m_port(port)
        , m_timeoutMs(timeoutMs)
        , m_aheadCap(aheadCap)
    {
    }
    ~Connection() { reset(); }

    void claim(ReplayCheck *check, const QByteArray &nonce, qint64 sentAt, qint64 expiresAt, qint64 nowSeconds)
    {
        if (!connect()) {
            check->answer(Claim::Unavailable);
            return;
        }
        // A digest of fixed size, whatever the nonce's length; a replay carries the same
        // timestamp (the signature covers both), so it is looked for in its own second's set.
        const QByteArray digest = QCryptographicHash::hash(nonce, QCryptographicHash::Sha256).left(16);
        const qint64 window = expiresAt - sentAt;
        const QByteArray key = SecondPrefix + QByteArray::number(sentAt);
        const QByteArray epoch = QByteArray::number(nowSeconds + 1);
        const QByteArray sent = QByteArray::number(sentAt);
        const QByteArray ttl = QByteArray::number(qMax<qint64>(1, expiresAt - nowSeconds + 1));
        const QByteArray oldest = QByteArray::number(nowSeconds - window - ClockSlack);
        const QByteArray newest = QByteArray::number(nowSeconds + ClockSlack);
        const QByteArray now = QByteArray::number(nowSeconds);
        const QByteArray aheadCap = QByteArray::number(m_aheadCap->load());
        const char *argv[] = {"EVAL",
                              ClaimScript,
                              "2",
                              EpochKey.constData(),
                              key.constData(),
                              epoch.constData(),
                              sent.constData(),
                              digest.constData(),
                              ttl.constData(),
                              SecondPrefix.constData(),
                              oldest.constData(),
                              newest.constData(),
                              now.constData(),
                              aheadCap.constData()};
        const size_t lengths[] = {4,
                                  sizeof ClaimScript - 1,
                                  1,
                                  size_t(EpochKey.size()),
                                  size_t(key.size()),
                                  size_t(epoch.size()),
                                  size_t(sent.size()),
                                  size_t(digest.size()),
                                  size_t(ttl.size()),
                                  size_t(SecondPrefix.size()),
                                  size_t(oldest.size()),
                                  size_t(newest.size()),
                                  size_t(now.size()),
                                  size_t(aheadCap.size())};
        // The nonce goes as a binary-safe argument, never into the command text.
        auto *pending = new QPointer<ReplayCheck>(check);
        if (redisAsyncCommandArgv(m_context, &Connection::onReply, pending, int(std::size(argv)), argv, lengths)
            != REDIS_OK) {
            delete pending;
            check->answer(Claim::Unavailable);
            return;
        }
        // Redis not answering in time is Redis not usable now: the connection goes, and with it
        // every request still waiting on it.
        QTimer::singleShot(m_timeoutMs, check, [this, check] {
            if (check->isAnswered())
                return;
            check->answer(Claim::Unavailable);
            pauseAfterFailure();
            reset();
        });
    }

private:
    static void onReply(redisAsyncContext *, void *reply, void *data)
    {
        auto *pending = static_cast<QPointer<ReplayCheck> *>(data);
        if (*pending)
            (*pending)->answer(claimFromReply(static_cast<redisReply *>(reply)));
        delete pending;
    }

    static void onConnect(const redisAsyncContext *context, int status)
    {
        if (status == REDIS_OK)
            return;
        // hiredis frees the context itself after this.
        auto *self = static_cast<Connection *>(context->data);
        self->detach();
        self->pauseAfterFailure();
    }

    static void onDisconnect(const redisAsyncContext *context, int)
    {
        static_cast<Connection *>(context->data)->detach();
    }

    bool connect()
    {
        if (m_context)
            return true;
        if (Clock::currentMSecsSinceEpoch() < m_retryAfterMs)
            return false;
        // Numeric address: no name lookup, and the connect itself does not block.
        redisAsyncContext *context = redisAsyncConnect(m_address.constData(), m_port);
        if (!context)
            return false;
        if (context->err) {
            redisAsyncFree(context);
            pauseAfterFailure();
            return false;
        }
        m_context = context;
        context->data = this;
        context->ev.data = this;
        context->ev.addRead = [](void *self) { static_cast<Connection *>(self)->watch(QSocketNotifier::Read); };
        context->ev.delRead = [](void *self) { static_cast<Connection *>(self)->unwatch(QSocketNotifier::Read); };
        context->ev.addWrite = [](void *self) { static_cast<Connection *>(self)->watch(QSocketNotifier::Write); };
        context->ev.delWrite = [](void *self) { static_cast<Connection *>(self)->unwatch(QSocketNotifier::Write); };
        context->ev.cleanup = [](void *self) {
            auto *connection = static_cast<Connection *>(self);
            connection->unwatch(QSocketNotifier::Read);
            connection->unwatch(QSocketNotifier::Write);
        };
        redisAsyncSetConnectCallback(context, &Connection::onConnect);
        redisAsyncSetDisconnectCallback(context, &Connection::onDisconnect);
        return true;
    }

    void watch(QSocketNotifier::Type type)
    {
        std::unique_ptr<QSocketNotifier> &notifier = type == QSocketNotifier::Read ? m_read : m_write;
        if (notifier || !m_context)
            return;
        notifier = std::make_unique<QSocketNotifier>(m_context->c.fd, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this, type] {
            if (!m_context)
                return;
            if (type == QSocketNotifier::Read)
                redisAsyncHandleRead(m_context);
            else
                redisAsyncHandleWrite(m_context);
        });
    }

    void unwatch(QSocketNotifier::Type type)
    {
        std::unique_ptr<QSocketNotifier> &notifier = type == QSocketNotifier::Read ? m_read : m_write;
        // Not deleted from inside its own signal.
        if (notifier) {
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
    }

    // The context is being freed by hiredis: forget it.
    void detach()
    {
        unwatch(QSocketNotifier::Read);
        unwatch(QSocketNotifier::Write);
        m_context = nullptr;
    }

    void reset()
    {
        if (!m_context)
            return;
        redisAsyncContext *context = m_context;
        // Answers every request still waiting with no reply, then calls onDisconnect.
        redisAsyncFree(context);
        detach();
    }

    void pauseAfterFailure() { m_retryAfterMs = Clock::currentMSecsSinceEpoch() + RetryPauseMs; }

    using Claim = ReplayStore::Claim;

    QByteArray m_address;
    quint16 m_port;
    int m_timeoutMs;
    const std::atomic<qint64> *m_aheadCap;
    redisAsyncContext *m_context = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    qint64 m_retryAfterMs = 0;
};

RedisReplayStore::RedisReplayStore(const QString &host, quint16 port, int timeoutMs)
    : m_host(host)
    , m_port(port)
    , m_timeoutMs(timeoutMs)
{
    QHostAddress address(host);
    if (address.isNull()) {
        const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
        address = found.isEmpty() ? QHostAddress() : found.first();
    }
    m_address = address.isNull() ? host : address.toString();
}

RedisReplayStore::~RedisReplayStore() = default;

bool RedisReplayStore::parseUrl(const QString &url, QString *host, quint16 *port)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("redis") || parsed.host().isEmpty() || parsed.port() <= 0
        || !(parsed.path().isEmpty() || parsed.path() == QLatin1String("/")))
        return false;
    *host = parsed.host();
    *port = quint16(parsed.port());
    return true;
}

QString RedisReplayStore::describe() const
{
    return QStringLiteral("redis://%1:%2").arg(m_host).arg(m_port);
}

QString RedisReplayStore::probe(qint64 epoch)
{
    redisContext *context = redisConnectWithTimeout(m_address.toUtf8().constData(), m_port, toTimeval(1000));
    if (!context || context->err) {
        const QString error = context ? QString::fromUtf8(context->errstr) : QStringLiteral("out of memory");
        if (context)
            redisFree(context);
        return error;
    }
    redisSetTimeout(context, toTimeval(1000));
    const QByteArray value = QByteArray::number(epoch);
    auto *reply =
        static_cast<redisReply *>(redisCommand(context, "SET %b %b NX", EpochKey.constData(), size_t(EpochKey.size()),
                                               value.constData(), size_t(value.size())));
    QString error;
    if (!reply)
        error = QString::fromUtf8(context->errstr);
    else if (reply->type == REDIS_REPLY_ERROR)
        error = QString::fromUtf8(reply->str, int(reply->len));
    if (reply)
        freeReplyObject(reply);
    redisFree(context);
    return error;
}

QString RedisReplayStore::evictionPolicy(QString *error)
{
    redisContext *context = redisConnectWithTimeout(m_address.toUtf8().constData(), m_port, toTimeval(1000));
    if (!context || context->err) {
        *error = context ? QString::fromUtf8(context->errstr) : QStringLiteral("out of memory");
        if (context)
            redisFree(context);
        return QString();
    }
    redisSetTimeout(context, toTimeval(1000));
    auto *reply = static_cast<redisReply *>(redisCommand(context, "CONFIG GET maxmemory-policy"));
    QString policy;
    if (!reply)
        *error = QString::fromUtf8(context->errstr);
    else if (reply->type == REDIS_REPLY_ERROR)
        *error = QString::fromUtf8(reply->str, int(reply->len));
    else if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 && reply->element[1]->type == REDIS_REPLY_STRING)
        policy = QString::fromUtf8(reply->element[1]->str, int(reply->element[1]->len));
    else
        *error = QStringLiteral("unexpected answer to CONFIG GET");
    if (reply)
        freeReplyObject(reply);
    // Its maxmemory bounds the nonces stamped ahead: half of what it has beyond what an empty
    // Redis takes, at about 75 bytes a nonce.
    reply = static_cast<redisReply *>(redisCommand(context, "CONFIG GET maxmemory"));
    qint64 maxMemory = 0;
    if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2
        && reply->element[1]->type == REDIS_REPLY_STRING)
        maxMemory = QByteArray(reply->element[1]->str, qsizetype(reply->element[1]->len)).toLongLong();
    if (reply)
        freeReplyObject(reply);
    qint64 startup = 0;
    reply = static_cast<redisReply *>(redisCommand(context, "INFO memory"));
    if (reply && reply->type == REDIS_REPLY_STRING) {
        const QByteArray info(reply->str, qsizetype(reply->len));
        const qsizetype at = info.indexOf("used_memory_startup:");
        if (at >= 0)
            startup = info.mid(at + 20, info.indexOf('\r', at) - at - 20).toLongLong();
    }
    if (reply)
        freeReplyObject(reply);
    m_aheadCap = maxMemory > 0 ? qMax<qint64>(1, (maxMemory - startup) / 2 / BytesPerNonce) : 0;
    redisFree(context);
    return policy;
}

RedisReplayStore::Connection *RedisReplayStore::connection()
{
    if (!m_connections.hasLocalData())
        m_connections.setLocalData(new Connection(m_address.toUtf8(), m_port, m_timeoutMs, &m_aheadCap));
    return m_connections.localData();
}

void RedisReplayStore::claimLater(ReplayCheck *check, const QByteArray &nonce, qint64 sentAt, qint64 expiresAt,
                                  qint64 nowSeconds)
{
    connection()->claim(check, nonce, sentAt, expiresAt, nowSeconds);
}

ReplayStore::Claim RedisReplayStore::claim(const QByteArray &nonce, qint64 sentAt, qint64 expiresAt, qint64 nowSeconds)
{
    ReplayCheck check;
    QEventLoop loop;
    QObject::connect(&check, &ReplayCheck::answered, &loop, &QEventLoop::quit);
    claimLater(&check, nonce, sentAt, expiresAt, nowSeconds);
    if (!check.isAnswered())
        loop.exec();
    return check.result();
}
