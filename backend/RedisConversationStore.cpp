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
// Commands sent and not yet answered by Redis, also those whose caller was already told they
// failed: beyond these, commands fail at once rather than pile up while Redis stalls.
constexpr qint64 MaxPendingBytes = 16 * 1024 * 1024;
constexpr int MaxPending = 1024;

// A turn is a hash: i (install), c (chat), m (its messages), p (the token of the turn it
// continues), r (set once a reply continued it). A conversation kept before turns were linked is a
// JSON string holding all its messages. Answers kind-and-payload pairs, newest turn first: "t" and
// the messages, or "l" and such a JSON string; nothing when the token is not good.
const char FindScript[] = R"lua(
local key = KEYS[1]
local out = {}
local size = 0
for depth = 1, tonumber(ARGV[4]) do
  local kind = redis.call('TYPE', key).ok
  if kind == 'string' then
    out[#out + 1] = 'l'
    out[#out + 1] = redis.call('GET', key)
    return out
  end
  if kind ~= 'hash' then return out end
  local f = redis.call('HMGET', key, 'i', 'c', 'm', 'p', 'r')
  if f[1] ~= ARGV[2] or f[2] ~= ARGV[3] or not f[3] then return out end
  if depth == 1 and f[5] then return out end
  out[#out + 1] = 't'
  out[#out + 1] = f[3]
  size = size + #f[3]
  if not f[4] or size > tonumber(ARGV[5]) then return out end
  key = ARGV[1] .. f[4]
end
return out
)lua";

// Keeps a turn and gives the turns it continues its expiry, so they stay as long as it does.
const char StoreScript[] = R"lua(
redis.call('HSET', KEYS[1], 'i', ARGV[3], 'c', ARGV[4], 'm', ARGV[5])
if ARGV[2] ~= '' then redis.call('HSET', KEYS[1], 'p', ARGV[2]) end
redis.call('PEXPIRE', KEYS[1], ARGV[6])
local parent = ARGV[2]
for depth = 2, tonumber(ARGV[7]) do
  if parent == '' then break end
  local key = ARGV[1] .. parent
  if redis.call('PEXPIRE', key, ARGV[6]) == 0 then break end
  if redis.call('TYPE', key).ok ~= 'hash' then break end
  parent = redis.call('HGET', key, 'p') or ''
end
return 1
)lua";

// Marks a token as continued; a conversation of before becomes a turn of the chain.
const char RetireScript[] = R"lua(
local kind = redis.call('TYPE', KEYS[1]).ok
if kind == 'hash' then
  local f = redis.call('HMGET', KEYS[1], 'i', 'c')
  if f[1] == ARGV[1] and f[2] == ARGV[2] then redis.call('HSET', KEYS[1], 'r', '1') end
elseif kind == 'string' then
  local ok, o = pcall(cjson.decode, redis.call('GET', KEYS[1]))
  if ok and type(o) == 'table' and o.install_id == ARGV[1] and o.chat_id == ARGV[2]
      and type(o.messages) == 'table' and #o.messages > 0 then
    local ttl = redis.call('PTTL', KEYS[1])
    redis.call('DEL', KEYS[1])
    redis.call('HSET', KEYS[1], 'i', ARGV[1], 'c', ARGV[2], 'm', cjson.encode(o.messages), 'r', '1')
    if ttl > 0 then redis.call('PEXPIRE', KEYS[1], ttl) end
  end
end
return 1
)lua";

QByteArray key(const QString &token)
{
    return KeyPrefix + token.toUtf8();
}
}

// One asynchronous connection, living on the store's thread: commands go out as they come and
// each is answered once, by Redis or by its time-out. A command with an undo that its caller was
// told failed (time-out, lost connection, error) is undone: on the same connection, so Redis runs the
// undo after it, or first thing on the next connection when this one is gone.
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
        const auto pending = std::exchange(m_pending, {});
        for (const Pending &command : pending) {
            if (command.done)
                command.done(nullptr);
        }
    }

    // `done` gets the reply, or nullptr when Redis could not answer in time.
    void command(const QList<QByteArray> &arguments, Done done, const QList<QByteArray> &undo = {})
    {
        qint64 bytes = 0;
        for (const QByteArray &argument : arguments)
            bytes += argument.size();
        if (m_pending.size() >= MaxPending || m_pendingBytes + bytes > MaxPendingBytes) {
            if (!m_reportedFull) {
                std::fprintf(stderr, "[Backend] conversation store: too much waiting on Redis, refusing for now\n");
                m_reportedFull = true;
            }
            done(nullptr);
            return;
        }
        m_reportedFull = false;
        const quint64 id = send(arguments, Pending{std::move(done), bytes, undo});
        if (id)
            QTimer::singleShot(m_timeoutMs, this, [this, id] { giveUp(id); });
    }

private:
    struct Pending
    {
        Done done; // empty once the caller has been answered
        qint64 bytes = 0;
        QList<QByteArray> undo;
    };

    // The command's id, or 0 when it could not be sent (and has been answered).
    quint64 send(const QList<QByteArray> &arguments, Pending pending)
    {
        if (!connectIfNeeded()) {
            fail(std::move(pending), false);
            return 0;
        }
        std::vector<const char *> argv;
        std::vector<size_t> lengths;
        for (const QByteArray &argument : arguments) {
            argv.push_back(argument.constData());
            lengths.push_back(size_t(argument.size()));
        }
        const quint64 id = ++m_lastId;
        if (redisAsyncCommandArgv(m_context, &RedisConversationLink::onReply, reinterpret_cast<void *>(id),
                                  int(argv.size()), argv.data(), lengths.data())
            != REDIS_OK) {
            fail(std::move(pending), false);
            return 0;
        }
        m_pendingBytes += pending.bytes;
        m_pending.insert(id, std::move(pending));
        return id;
    }

    // The caller learns of the failure; a write that may still land is undone. `sent`: it went out
    // on the live connection, so an undo sent now runs after it.
    void fail(Pending pending, bool sent)
    {
        if (pending.done)
            pending.done(nullptr);
        if (!pending.undo.isEmpty() && sent)
            sendUndo(pending.undo);
    }

    void sendUndo(const QList<QByteArray> &undo)
    {
        // Not on a connection that is going away: its commands have run or never will.
        if (!m_context || (m_context->c.flags & (REDIS_DISCONNECTING | REDIS_FREEING))) {
            m_undoLater.append(undo);
            return;
        }
        send(undo,
             Pending{[this, undo](redisReply *reply) {
                         if (!reply || reply->type == REDIS_REPLY_ERROR)
                             m_undoLater.append(undo);
                     },
                     0,
                     {}});
    }

    // The time-out: the caller is told it failed; Redis's late answer is still awaited.
    void giveUp(quint64 id)
    {
        const auto it = m_pending.find(id);
        if (it == m_pending.end() || !it->done)
            return;
        Pending timedOut{std::exchange(it->done, Done()), 0, std::exchange(it->undo, {})};
        fail(std::move(timedOut), true);
    }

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
        m_context->ev.delWrite = [](void *data) {
            static_cast<RedisConversationLink *>(data)->watch(m_writeOf, false);
        };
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
                static_cast<RedisConversationLink *>(context->data)
                    ->lost(status == REDIS_OK ? "closed" : context->errstr, status != REDIS_OK);
        });
        // Writes whose undo was lost with the last connection are undone before anything else.
        for (const QList<QByteArray> &undo : std::exchange(m_undoLater, {}))
            sendUndo(undo);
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

    // hiredis frees the context after this; the commands still waiting got their nullptr replies.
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
        const auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;
        Pending pending = std::move(*it);
        m_pending.erase(it);
        m_pendingBytes -= pending.bytes;
        if (reply && reply->type != REDIS_REPLY_ERROR) {
            if (pending.done)
                pending.done(reply);
            return;
        }
        // No answer (the connection went: the write may have run before) or an error (a script
        // may have written part): either way undone, on the next connection.
        if (pending.done)
            pending.done(reply);
        if (!pending.undo.isEmpty())
            m_undoLater.append(pending.undo);
        if (m_context && !(m_context->c.flags & (REDIS_DISCONNECTING | REDIS_FREEING)) && reply) {
            for (const QList<QByteArray> &undo : std::exchange(m_undoLater, {}))
                sendUndo(undo);
        }
    }

    QByteArray m_host;
    quint16 m_port;
    int m_timeoutMs;
    redisAsyncContext *m_context = nullptr;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    qint64 m_retryAfterMs = 0;
    quint64 m_lastId = 0;
    QHash<quint64, Pending> m_pending;
    qint64 m_pendingBytes = 0;
    bool m_reportedFull = false;
    QList<QList<QByteArray>> m_undoLater;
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
    QMetaObject::invokeMethod(
        m_link, [this] { delete m_link; }, Qt::BlockingQueuedConnection);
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
    // No more bytes of messages than the bounds could use (JSON escapes a character in at most 6).
    const QByteArray maxBytes = QByteArray::number(qint64(m_maxCharacters) * 6);
    const QByteArray turns = QByteArray::number(maxTurns());
    QMetaObject::invokeMethod(m_link, [this, call, token, installId, chatId, maxBytes, turns] {
        m_link->command(
            {"EVAL", FindScript, "1", key(token), KeyPrefix, installId.toUtf8(), chatId.toUtf8(), turns, maxBytes},
            [this, call, installId, chatId](redisReply *reply) {
                if (!reply || reply->type != REDIS_REPLY_ARRAY) {
                    call->answer(AgentConversationCall::Outcome::Unavailable);
                    return;
                }
                Gathering gathered = gathering();
                bool found = false;
                for (size_t i = 0; i + 1 < reply->elements; i += 2) {
                    const redisReply *kind = reply->element[i];
                    const redisReply *payload = reply->element[i + 1];
                    if (kind->type != REDIS_REPLY_STRING || payload->type != REDIS_REPLY_STRING)
                        break;
                    const QByteArray data(payload->str, qsizetype(payload->len));
                    std::optional<QList<AgentMessage>> messages;
                    if (kind->str[0] == 'l') {
                        // A conversation of before: a token is only good for its install and chat.
                        const QJsonObject entry = QJsonDocument::fromJson(data).object();
                        if (entry.value(QLatin1String("install_id")).toString() == installId
                            && entry.value(QLatin1String("chat_id")).toString() == chatId)
                            messages = decodeMessages(QJsonDocument(entry.value(QLatin1String("messages")).toArray())
                                                          .toJson(QJsonDocument::Compact));
                    } else {
                        messages = decodeMessages(data);
                    }
                    // A turn that is broken ends the conversation there.
                    if (!messages)
                        break;
                    found = true;
                    if (!gathered.addTurn(*messages))
                        break;
                }
                if (!found) {
                    call->answer(AgentConversationCall::Outcome::Missing);
                    return;
                }
                call->answer(AgentConversationCall::Outcome::Done, gathered.messages());
            });
    });
}

void RedisConversationStore::store(AgentConversationCall *call, const QString &previousToken, const QString &token,
                                   const QString &installId, const QString &chatId, const QList<AgentMessage> &messages,
                                   bool continues)
{
    const QByteArray value = encodeMessages(messages);
    const QByteArray ttl = QByteArray::number(qMax<qint64>(1000, m_maxAgeMs));
    const QByteArray parent = continues ? previousToken.toUtf8() : QByteArray();
    const QByteArray turns = QByteArray::number(maxTurns());
    QMetaObject::invokeMethod(m_link, [this, call, previousToken, token, installId, chatId, value, ttl, parent, turns] {
        m_link->command({"EVAL", StoreScript, "1", key(token), KeyPrefix, parent, installId.toUtf8(), chatId.toUtf8(),
                         value, ttl, turns},
                        [this, call, previousToken, token, installId, chatId](redisReply *reply) {
                            if (!reply || reply->type == REDIS_REPLY_ERROR) {
                                call->answer(AgentConversationCall::Outcome::Unavailable);
                                return;
                            }
                            // The earlier token was checked against this chat when the question came in.
                            if (!previousToken.isEmpty())
                                m_link->command({"EVAL", RetireScript, "1", key(previousToken), installId.toUtf8(),
                                                 chatId.toUtf8()},
                                                [](redisReply *) {});
                            call->answer(AgentConversationCall::Outcome::Done, {}, token);
                        },
                        // A reply told it could not be kept must not be found later: its turn goes.
                        {"DEL", key(token)});
    });
}
