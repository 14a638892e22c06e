#include "AgentConversations.h"

#include <QRandomGenerator>

std::optional<QList<AgentMessage>> AgentConversations::take(const QString &token, const QString &installId,
                                                            const QString &chatId, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    forgetExpired(nowMs);
    const auto it = m_entries.constFind(token);
    // A token is only good for the install and chat it was given to.
    if (it == m_entries.constEnd() || it->installId != installId || it->chatId != chatId)
        return std::nullopt;
    QList<AgentMessage> messages = it->messages;
    m_entries.erase(it);
    return messages;
}

QString AgentConversations::store(const QString &installId, const QString &chatId, QList<AgentMessage> messages,
                                  qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    forgetExpired(nowMs);
    // Oldest messages go first when a conversation gets too long.
    qsizetype characters = 0;
    for (const AgentMessage &message : std::as_const(messages))
        characters += message.content.size();
    while (!messages.isEmpty()
           && (messages.size() > m_limits.maxMessages || characters > m_limits.maxCharacters)) {
        characters -= messages.first().content.size();
        messages.removeFirst();
    }
    while (m_entries.size() >= m_limits.maxConversations) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->lastUsedMs < oldest->lastUsedMs)
                oldest = it;
        }
        m_entries.erase(oldest);
    }
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    const QString token = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(random), sizeof random)
                                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    m_entries.insert(token, Entry{installId, chatId, messages, nowMs});
    return token;
}

void AgentConversations::forgetExpired(qint64 nowMs)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (nowMs - it->lastUsedMs > m_limits.maxAgeMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
}
