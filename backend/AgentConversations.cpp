/*
 * Keeps conversations as linked turns behind random tokens and hands back the latest part that
 * fits the limits. The front cuts a turn to size, makes its token and passes the work to a store
 * together with a call object, through which the result returns by the event loop. The memory
 * store walks parent links to rebuild a history and retires the token a reply continued. Its hash
 * of turns, its order of use and its byte count describe the same entries and change together
 * under one mutex.
 */
#include "AgentConversations.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

// The signal is queued even when the store answers at once, which gives the caller time to
// connect. It runs on the call's own thread, whichever thread the store answered from.
void AgentConversationCall::answer(Outcome outcome, const QList<AgentMessage> &messages, const QString &token)
{
    // Only the store holds the call until it answers, so the call is alive here.
    QMetaObject::invokeMethod(
        this,
        [this, outcome, messages, token] {
            Q_EMIT answered(outcome, messages, token);
            deleteLater();
        },
        Qt::QueuedConnection);
}

QByteArray AgentConversationStore::encodeMessages(const QList<AgentMessage> &messages)
{
    QJsonArray array;
    for (const AgentMessage &message : messages)
        array.append(QJsonObject{{QStringLiteral("role"), message.role}, {QStringLiteral("content"), message.content}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// All or nothing: one entry without a text role and content rejects the whole list, so a
// conversation is not read with gaps. An empty array is valid and gives an empty list.
std::optional<QList<AgentMessage>> AgentConversationStore::decodeMessages(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<AgentMessage> messages;
    for (const QJsonValue &value : document.array()) {
        const QJsonValue role = value.toObject().value(QLatin1String("role"));
        const QJsonValue content = value.toObject().value(QLatin1String("content"));
        if (!role.isString() || !content.isString())
            return std::nullopt;
        messages.append(AgentMessage{role.toString(), content.toString()});
    }
    return messages;
}

// Walks the turn backwards, so turns have to be added newest first. With room for 100 characters
// and messages of 60, 30, 20 and 5 from the newest back, the first two are kept; the 20 would make
// 110, and the 5 is not tried, so the history has no hole.
bool AgentConversationStore::Gathering::addTurn(const QList<AgentMessage> &turn)
{
    // The latest messages that fit: the first one that does not ends the conversation there.
    for (qsizetype i = turn.size() - 1; i >= 0 && !m_full; --i) {
        const AgentMessage &message = turn.at(i);
        if (m_newestFirst.size() >= m_maxMessages || m_characters + message.content.size() > m_maxCharacters) {
            m_full = true;
            break;
        }
        m_characters += message.content.size();
        m_newestFirst.append(message);
    }
    return !m_full;
}

QList<AgentMessage> AgentConversationStore::Gathering::messages() const
{
    // Collected newest first, so it is reversed into the order in which it was said.
    return QList<AgentMessage>(m_newestFirst.crbegin(), m_newestFirst.crend());
}

// In memory ----------------------------------------------------------------------------------

qint64 MemoryConversationStore::turnBytes(const QList<AgentMessage> &messages)
{
    // UTF-16 text, and about as much again for the entry, its token and its place in the age order.
    qint64 bytes = 256;
    // One message from "user" with 10 characters counts 2 * (4 + 10) + 64 = 92, which makes 348
    // with the base.
    for (const AgentMessage &message : messages)
        bytes += 2 * (message.role.size() + message.content.size()) + 64;
    return bytes;
}

std::optional<QList<AgentMessage>> MemoryConversationStore::find(const QString &token, const QString &installId,
                                                                 const QString &chatId, qint64 nowMs)
{
    // touch(), forget() and evict() take no lock themselves and rely on their caller to hold it.
    // QMutex is not recursive, so locking in them as well would deadlock.
    QMutexLocker lock(&m_mutex);
    // Evicting first makes an expired token unknown before it is looked up.
    evict(nowMs);
    auto it = m_turns.constFind(token);
    // A token is only good for the install and chat it was given to, and until a reply continued it.
    if (it == m_turns.constEnd() || it->retired || it->installId != installId || it->chatId != chatId)
        return std::nullopt;
    Gathering gathered = gathering();
    // Retired is tested for the starting turn only, since the ancestors of a live turn are
    // normally retired. An ancestor that was evicted ends the walk, and the history is simply
    // shorter.
    for (int turns = 0; turns < maxTurns() && it != m_turns.constEnd(); ++turns) {
        if (it->installId != installId || it->chatId != chatId || !gathered.addTurn(it->messages)
            || it->parent.isEmpty())
            break;
        it = m_turns.constFind(it->parent);
    }
    return gathered.messages();
}

void MemoryConversationStore::store(const QString &previousToken, const QString &token, const QString &installId,
                                    const QString &chatId, const QList<AgentMessage> &messages, bool continues,
                                    qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    evict(nowMs);
    Turn turn{QString(), installId, chatId, messages, nowMs, 0, turnBytes(messages), false};
    const auto previous = m_turns.find(previousToken);
    // A token from another install or chat is neither retired nor linked. A retired turn stays in
    // the hash because later turns still read it as history.
    if (previous != m_turns.end() && previous->installId == installId && previous->chatId == chatId) {
        previous->retired = true;
        if (continues)
            turn.parent = previousToken;
    }
    m_bytes += turn.bytes;
    touch(token, m_turns.insert(token, turn).value(), nowMs);
    // The turns it continues stay at least as long as it: the oldest of them are used last.
    QString parent = turn.parent;
    // Starts at 1 because the new turn already counts. Each step up gets a higher order: new turn
    // 7, parent 8, grandparent 9. Eviction begins at the lowest, so a chain loses its tip before
    // the turns that others may share.
    for (int turns = 1; turns < maxTurns() && !parent.isEmpty(); ++turns) {
        const auto it = m_turns.find(parent);
        if (it == m_turns.end())
            break;
        touch(parent, *it, nowMs);
        parent = it->parent;
    }
    // The insert may have gone past the byte budget. Running this after the touches spares the
    // ancestors in favour of turns used longer ago.
    evict(nowMs);
}

void MemoryConversationStore::touch(const QString &token, Turn &turn, qint64 nowMs)
{
    // Order 0 marks a turn that is not in m_byUse yet; numbers given out start at 1.
    if (turn.order)
        m_byUse.erase(turn.order);
    turn.order = ++m_lastOrder;
    turn.usedMs = nowMs;
    m_byUse.emplace(turn.order, token);
}

void MemoryConversationStore::forget(const QString &token)
{
    const auto it = m_turns.find(token);
    if (it == m_turns.end())
        return;
    // The hash entry goes last because the iterator is still needed for its order and its size.
    m_byUse.erase(it->order);
    m_bytes -= it->bytes;
    m_turns.erase(it);
}

void MemoryConversationStore::evict(qint64 nowMs)
{
    // Oldest first: what has not been used for too long, then whatever is beyond the budget.
    while (!m_byUse.empty()) {
        // A copy, because forget() erases the map entry that holds this string while it still uses
        // the token.
        const QString token = m_byUse.begin()->second;
        const auto it = m_turns.constFind(token);
        // Stops at the first turn that may stay, since the ones behind it were used later. An age
        // of exactly m_maxAgeMs is still kept.
        if (m_bytes <= m_maxBytes && nowMs - it->usedMs <= m_maxAgeMs)
            break;
        forget(token);
    }
}

void MemoryConversationStore::find(AgentConversationCall *call, const QString &token, const QString &installId,
                                   const QString &chatId)
{
    const auto messages = find(token, installId, chatId, QDateTime::currentMSecsSinceEpoch());
    // Missing covers unknown, expired, retired and foreign tokens alike. Memory can always be
    // asked, so Unavailable is not used here.
    call->answer(messages ? AgentConversationCall::Outcome::Done : AgentConversationCall::Outcome::Missing,
                 messages.value_or(QList<AgentMessage>()));
}

void MemoryConversationStore::store(AgentConversationCall *call, const QString &previousToken, const QString &token,
                                    const QString &installId, const QString &chatId,
                                    const QList<AgentMessage> &messages, bool continues)
{
    store(previousToken, token, installId, chatId, messages, continues, QDateTime::currentMSecsSinceEpoch());
    call->answer(AgentConversationCall::Outcome::Done, {}, token);
}

// The front ------------------------------------------------------------------------------------

AgentConversations::AgentConversations(const Limits &limits)
    : AgentConversations(std::make_unique<MemoryConversationStore>(limits.maxBytes, limits.maxAgeMs), limits)
{
}

AgentConversations::AgentConversations(std::unique_ptr<AgentConversationStore> store, const Limits &limits)
    : m_limits(limits)
    , m_store(std::move(store))
{
    // The store has bounds of its own by default, so they are set here before the first find() can
    // use them.
    m_store->setBounds(limits.maxMessages, limits.maxCharacters);
}

// The call has no parent and deletes itself after answering. The caller has to connect before
// returning to the event loop.
AgentConversationCall *AgentConversations::find(const QString &token, const QString &installId, const QString &chatId)
{
    auto *call = new AgentConversationCall;
    m_store->find(call, token, installId, chatId);
    return call;
}

AgentConversationCall *AgentConversations::store(const QString &previousToken, const QString &installId,
                                                 const QString &chatId, const QList<AgentMessage> &turn)
{
    auto *call = new AgentConversationCall;
    // Only what can ever be read back is kept; a turn cut short starts its conversation afresh,
    // since nothing before it would be read.
    const QList<AgentMessage> kept = bounded(turn);
    // With a limit of 100000, a question of 10 characters and an answer of 99995 make 100005. The
    // question is dropped, one message of two remains and continues is false, yet the previous
    // token is still passed on to be retired.
    m_store->store(call, previousToken, newToken(), installId, chatId, kept,
                   !previousToken.isEmpty() && kept.size() == turn.size());
    return call;
}

QList<AgentMessage> AgentConversations::bounded(QList<AgentMessage> messages) const
{
    // Oldest messages go first when a conversation gets too long.
    qsizetype characters = 0;
    for (const AgentMessage &message : std::as_const(messages))
        characters += message.content.size();
    // Drops whole messages from the front and does not shorten any. A single message over the
    // limit leaves an empty list.
    while (!messages.isEmpty() && (messages.size() > m_limits.maxMessages || characters > m_limits.maxCharacters)) {
        characters -= messages.first().content.size();
        messages.removeFirst();
    }
    return messages;
}

// Holding the token is what gives access within a chat, so it comes from the system's generator.
// Its 16 bytes become 22 characters that need no escaping in a URL.
QString AgentConversations::newToken()
{
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(random), sizeof random)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
