#include "RedisConversationStore.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {
const QByteArray KeyPrefix = "corvane:conversation:";
// After a failed connect, commands are answered at once for this long instead of each waiting.
constexpr qint64 RetryPauseMs = 500;

QByteArray key(const QString &token)
{
    return KeyPrefix + token.toUtf8();
}
}

// One asynchronous connection, living on the store's thread: commands go out as they come and
// each is answered once, by Redis or by its time-out.
class RedisConversationLink : public QObject
{
public:
    using Done = std::function<void(redisReply *)>;

    RedisConversationLink(const QString &host, quint16 port, int timeoutMs)
        : m_host(host.toUtf8())
        , m_port(port)
        , m_timeoutMs(timeoutMs)
    {
    }

    ~RedisConversationLink() override
    {
        if (m_context) {
            m_context->data = nullptr;
            redisAsyncFree(m_context);
        }
        failAll();
    }

    // `done` gets the reply, or nullptr when Redis could not answer.
    void command(const QList<QByteArray> &arguments, Done done)
    {
        if (!connectIfNeeded()) {
            done(nullptr);
            return;
        }
        const quint64 id = ++m_lastId;
        m_waiting.insert(id, std::move(done));
        QTimer::singleShot(m_timeoutMs, this, [this, id] { finish(id, nullptr); });
        std::vector<const char *> argv;
        std::vector<size_t> lengths;
        for (const QByteArray &argument : arguments) {
            argv.push_back(argument.constData());
            lengths.push_back(size_t(argument.size()));
        }
        if (redisAsyncCommandArgv(m_context, &RedisConversationLink::onReply, reinterpret_cast<void *>(id),
                                  int(argv.size()), argv.data(), lengths.data())
            != REDIS_OK)
            finish(id, nullptr);
    }

private:
    bool connectIfNeeded()
    {
        if (m_context)
            return true;
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        if (nowMs < m_retryAfterMs)
            return false;
        m_context = redisAsyncConnect(m_host.constData(), m_port);
        if (!m_context || m_context->err) {
            std::fprintf(stderr, "[Backend] conversation store: cannot connect to Redis: %s\n",
                         m_context ? m_context->errstr : "out of memory");
            if (m_context)
                redisAsyncFree(m_context);
            m_context = nullptr;
            m_retryAfterMs = nowMs + RetryPauseMs;
            return false;
        }
        m_context->data = this;
        m_context->ev.data = this;
        m_context->ev.addRead = [](void *data) { static_cast<RedisConversationLink *>(data)->watch(m_readOf, true); };
        m_context->ev.delRead = [](void *data) { static_cast<RedisConversationLink *>(data)->watch(m_readOf, false); };
        m_context->ev.addWrite = [](void *data) { static_cast<RedisConversationLink *>(data)->watch(m_writeOf, true); };
        m_context->ev.delWrite = [](void *data) { static_cast<RedisConversationLink *>(data)->watch(m_writeOf, false); };
        m_context->ev.cleanup = [](void *data) {
            auto *link = static_cast<RedisConversationLink *>(data);
            link->watch(m_readOf, false);
            link->watch(m_writeOf, false);
        };
        redisAsyncSetConnectCallback(m_context, [](const redisAsyncContext *context, int status) {
            if (status != REDIS_OK && context->data)
                static_cast<RedisConversationLink *>(context->data)->lost(context->errstr, true);
        });
        redisAsyncSetDisconnectCallback(m_context, [](const redisAsyncContext *context, int status) {
            if (context->data)
                static_cast<RedisConversationLink *>(context->data)->lost(status == REDIS_OK ? "closed" : context->errstr,
                                                                          status != REDIS_OK);
        });
        return true;
    }

    static constexpr bool m_readOf = true;
    static constexpr bool m_writeOf = false;

    void watch(bool read, bool on)
    {
        QSocketNotifier *&notifier = read ? m_read : m_write;
        if (!on) {
            delete notifier;
            notifier = nullptr;
            return;
        }
        if (notifier || !m_context)
            return;
        notifier = new QSocketNotifier(m_context->c.fd, read ? QSocketNotifier::Read : QSocketNotifier::Write, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, read] {
            if (!m_context)
                return;
            if (read)
                redisAsyncHandleRead(m_context);
            else
                redisAsyncHandleWrite(m_context);
        });
    }

    // hiredis frees the context after this; the commands still waiting get their nullptr replies.
    void lost(const char *why, bool failed)
    {
        if (failed)
            std::fprintf(stderr, "[Backend] conversation store: Redis connection lost: %s\n", why ? why : "");
        m_context = nullptr;
        delete m_read;
        m_read = nullptr;
        delete m_write;
        m_write = nullptr;
        if (failed)
            m_retryAfterMs = QDateTime::currentMSecsSinceEpoch() + RetryPauseMs;
    }

    static void onReply(redisAsyncContext *context, void *reply, void *privdata)
    {
        if (auto *link = static_cast<RedisConversationLink *>(context->data))
            link->finish(reinterpret_cast<quint64>(privdata), static_cast<redisReply *>(reply));
    }

    void finish(quint64 id, redisReply *reply)
    {
        const auto it = m_waiting.find(id);
        if (it == m_waiting.end())
            return;
        const Done done = std::move(*it);
        m_waiting.erase(it);
        done(reply);
    }

    void failAll()
    {
        const auto waiting = std::exchange(m_waiting, {});
        for (const Done &done : waiting)
            done(nullptr);
    }

    QByteArray m_host;
    quint16 m_port;
    int m_timeoutMs;
    redisAsyncContext *m_context = nullptr;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    qint64 m_retryAfterMs = 0;
    quint64 m_lastId = 0;
    QHash<quint64, Done> m_waiting;
};

RedisConversationStore::RedisConversationStore(const QString &host, quint16 port, qint64 maxAgeMs, int timeoutMs)
    : m_host(host)
    , m_port(port)
    , m_maxAgeMs(maxAgeMs)
    , m_link(new RedisConversationLink(host, port, timeoutMs))
{
    m_thread.setObjectName(QStringLiteral("conversations"));
    m_link->moveToThread(&m_thread);
    m_thread.start();
}

RedisConversationStore::~RedisConversationStore()
{
    QMetaObject::invokeMethod(m_link, [this] { delete m_link; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString RedisConversationStore::describe() const
{
    return QStringLiteral("redis://%1:%2").arg(m_host).arg(m_port);
}

void RedisConversationStore::find(AgentConversationCall *call, const QString &token, const QString &installId,
                                  const QString &chatId)
{
    QMetaObject::invokeMethod(m_link, [this, call, token, installId, chatId] {
        m_link->command({"GET", key(token)}, [call, installId, chatId](redisReply *reply) {
            if (!reply || reply->type == REDIS_REPLY_ERROR) {
                call->answer(AgentConversationCall::Outcome::Unavailable);
                return;
            }
            if (reply->type != REDIS_REPLY_STRING) {
                call->answer(AgentConversationCall::Outcome::Missing);
                return;
            }
            const QJsonObject entry = QJsonDocument::fromJson(QByteArray(reply->str, qsizetype(reply->len))).object();
            const auto messages = decodeMessages(
                QJsonDocument(entry.value(QLatin1String("messages")).toArray()).toJson(QJsonDocument::Compact));
            // A token is only good for the install and chat it was given to.
            if (entry.value(QLatin1String("install_id")).toString() != installId
                || entry.value(QLatin1String("chat_id")).toString() != chatId || !messages) {
                call->answer(AgentConversationCall::Outcome::Missing);
                return;
            }
            call->answer(AgentConversationCall::Outcome::Done, *messages);
        });
    });
}

void RedisConversationStore::store(AgentConversationCall *call, const QString &previousToken, const QString &token,
                                   const QString &installId, const QString &chatId,
                                   const QList<AgentMessage> &messages)
{
    const QJsonObject entry{{QStringLiteral("install_id"), installId},
                            {QStringLiteral("chat_id"), chatId},
                            {QStringLiteral("messages"), QJsonDocument::fromJson(encodeMessages(messages)).array()}};
    const QByteArray value = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    const QByteArray seconds = QByteArray::number(qMax<qint64>(1, m_maxAgeMs / 1000));
    QMetaObject::invokeMethod(m_link, [this, call, previousToken, token, value, seconds] {
        m_link->command({"SET", key(token), value, "EX", seconds}, [this, call, previousToken, token](redisReply *reply) {
            if (!reply || reply->type != REDIS_REPLY_STATUS) {
                call->answer(AgentConversationCall::Outcome::Unavailable);
                return;
            }
            // The earlier token was checked against this chat when the question came in.
            if (!previousToken.isEmpty())
                m_link->command({"DEL", key(previousToken)}, [](redisReply *) {});
            call->answer(AgentConversationCall::Outcome::Done, {}, token);
        });
    });
}
