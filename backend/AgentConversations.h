#pragma once

#include "AgentProvider.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// The conversations behind continuation tokens, in memory. Each reply gets a new token and the
// one it continued is dropped. Safe to share between threads. Bounded in count, age and length, so memory cannot grow without end.
class AgentConversations
{
public:
    struct Limits {
        int maxConversations = 512;
        qint64 maxAgeMs = 12 * 60 * 60 * 1000;
        int maxMessages = 40;
        qsizetype maxCharacters = 100000;
    };

    AgentConversations() = default;
    explicit AgentConversations(const Limits &limits) : m_limits(limits) {}

    // The messages so far, or nothing when the token is unknown, expired or another chat's.
    std::optional<QList<AgentMessage>> take(const QString &token, const QString &installId, const QString &chatId,
                                            qint64 nowMs);
    // Stores the conversation and returns its new token.
    QString store(const QString &installId, const QString &chatId, QList<AgentMessage> messages, qint64 nowMs);

    int size() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_entries.size());
    }

private:
    struct Entry {
        QString installId;
        QString chatId;
        QList<AgentMessage> messages;
        qint64 lastUsedMs = 0;
    };
    void forgetExpired(qint64 nowMs);

    Limits m_limits;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};
