#include "AgentConversations.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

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

// In memory ----------------------------------------------------------------------------------

std::optional<QList<AgentMessage>> MemoryConversationStore::find(const QString &token, const QString &installId,
                                                                 const QString &chatId, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    forgetExpired(nowMs);
    const auto it = m_entries.constFind(token);
    // A token is only good for the install and chat it was given to.
    if (it == m_entries.constEnd() || it->installId != installId || it->chatId != chatId)
        return std::nullopt;
    return it->messages;
}

void MemoryConversationStore::store(const QString &previousToken, const QString &token, const QString &installId,
                                    const QString &chatId, const QList<AgentMessage> &messages, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    forgetExpired(nowMs);
    const auto previous = m_entries.constFind(previousToken);
    if (previous != m_entries.constEnd() && previous->installId == installId && previous->chatId == chatId)
        m_entries.erase(previous);
    while (m_entries.size() >= m_maxConversations) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->lastUsedMs < oldest->lastUsedMs)
                oldest = it;
        }
        m_entries.erase(oldest);
    }
    m_entries.insert(token, Entry{installId, chatId, messages, nowMs});
}

void MemoryConversationStore::find(AgentConversationCall *call, const QString &token, const QString &installId,
                                   const QString &chatId)
{
    const auto messages = find(token, installId, chatId, QDateTime::currentMSecsSinceEpoch());
    call->answer(messages ? AgentConversationCall::Outcome::Done : AgentConversationCall::Outcome::Missing,
                 messages.value_or(QList<AgentMessage>()));
}

void MemoryConversationStore::store(AgentConversationCall *call, const QString &previousToken, const QString &token,
                                    const QString &installId, const QString &chatId,
                                    const QList<AgentMessage> &messages)
{
    store(previousToken, token, installId, chatId, messages, QDateTime::currentMSecsSinceEpoch());
    call->answer(AgentConversationCall::Outcome::Done, {}, token);
}

void MemoryConversationStore::forgetExpired(qint64 nowMs)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (nowMs - it->lastUsedMs > m_maxAgeMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

// The front ------------------------------------------------------------------------------------

AgentConversations::AgentConversations(const Limits &limits)
    : AgentConversations(std::make_unique<MemoryConversationStore>(limits.maxConversations, limits.maxAgeMs), limits)
{
}

AgentConversations::AgentConversations(std::unique_ptr<AgentConversationStore> store, const Limits &limits)
    : m_limits(limits)
    , m_store(std::move(store))
{
}

AgentConversationCall *AgentConversations::find(const QString &token, const QString &installId, const QString &chatId)
{
    auto *call = new AgentConversationCall;
    m_store->find(call, token, installId, chatId);
    return call;
}

AgentConversationCall *AgentConversations::store(const QString &previousToken, const QString &installId,
                                                 const QString &chatId, QList<AgentMessage> messages)
{
    auto *call = new AgentConversationCall;
    m_store->store(call, previousToken, newToken(), installId, chatId, bounded(std::move(messages)));
    return call;
}

QList<AgentMessage> AgentConversations::bounded(QList<AgentMessage> messages) const
{
    // Oldest messages go first when a conversation gets too long.
    qsizetype characters = 0;
    for (const AgentMessage &message : std::as_const(messages))
        characters += message.content.size();
    while (!messages.isEmpty() && (messages.size() > m_limits.maxMessages || characters > m_limits.maxCharacters)) {
        characters -= messages.first().content.size();
        messages.removeFirst();
    }
    return messages;
}

QString AgentConversations::newToken()
{
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(random), sizeof random)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
