#include "RedisReplayStore.h"

#include "platform/Clock.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

namespace {
const QByteArray KeyPrefix = "corvane:nonce:";
const QByteArray EpochKey = "corvane:epoch";
// After a failed connect or a time-out, requests are refused at once for this long instead of each waiting.
constexpr qint64 RetryPauseMs = 500;

// KEYS: the epoch and the nonce; ARGV: the epoch to set when there is none, the request's
// timestamp, the nonce's time to live. 1: fresh, 0: seen before, -1: from before the epoch.
const char ClaimScript[] = R"lua(
local epoch = redis.call('GET', KEYS[1])
if not epoch then
  redis.call('SET', KEYS[1], ARGV[1])
  epoch = ARGV[1]
end
if tonumber(ARGV[2]) < tonumber(epoch) then return -1 end
if redis.call('SET', KEYS[2], '1', 'NX', 'EX', ARGV[3]) then return 1 end
return 0
)lua";

timeval toTimeval(int ms)
{
    return timeval{ms / 1000, (ms % 1000) * 1000};
}

ReplayStore::Claim claimFromReply(const redisReply *reply)
{
    if (!reply || reply->type != REDIS_REPLY_INTEGER)
        return ReplayStore::Claim::Unavailable;
    switch (reply->integer) {
    case 1:
        return ReplayStore::Claim::Fresh;
    case 0:
        return ReplayStore::Claim::Replayed;
    case -1:
        return ReplayStore::Claim::BeforeEpoch;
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
    Connection(const QByteArray &address, quint16 port, int timeoutMs)
        : m_address(address)
        , m_port(port)
        , m_timeoutMs(timeoutMs)
    {
    }
    ~Connection() { reset(); }

    void claim(ReplayCheck *check, const QByteArray &nonce, qint64 sentAt, qint64 expiresAt, qint64 nowSeconds)
    {
        if (!connect()) {
            check->answer(Claim::Unavailable);
            return;
        }
        const QByteArray key = KeyPrefix + nonce;
        const QByteArray epoch = QByteArray::number(nowSeconds + 1);
        const QByteArray sent = QByteArray::number(sentAt);
        const QByteArray ttl = QByteArray::number(qMax<qint64>(1, expiresAt - nowSeconds + 1));
        const char *argv[] = {"EVAL", ClaimScript, "2", EpochKey.constData(), key.constData(), epoch.constData(),
                              sent.constData(), ttl.constData()};
        const size_t lengths[] = {4, sizeof ClaimScript - 1, 1, size_t(EpochKey.size()), size_t(key.size()),
                                  size_t(epoch.size()), size_t(sent.size()), size_t(ttl.size())};
        // The nonce goes as a binary-safe argument, never into the command text.
        auto *pending = new QPointer<ReplayCheck>(check);
        if (redisAsyncCommandArgv(m_context, &Connection::onReply, pending, 8, argv, lengths) != REDIS_OK) {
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
    auto *reply = static_cast<redisReply *>(redisCommand(context, "SET %b %b NX", EpochKey.constData(),
                                                         size_t(EpochKey.size()), value.constData(), size_t(value.size())));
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
    redisFree(context);
    return policy;
}

RedisReplayStore::Connection *RedisReplayStore::connection()
{
    if (!m_connections.hasLocalData())
        m_connections.setLocalData(new Connection(m_address.toUtf8(), m_port, m_timeoutMs));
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
