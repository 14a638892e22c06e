#pragma once

#include "AgentProvider.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// One question to a conversation store. The store answers it once, from any thread; the answer
// arrives on the thread that made the call, after which the call deletes itself.
class AgentConversationCall : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Done, Missing, Unavailable };

    void answer(Outcome outcome, const QList<AgentMessage> &messages = {}, const QString &token = {});

Q_SIGNALS:
    // Done: found (messages) or stored (token). Missing: no such conversation. Unavailable: the
    // store could not be asked; nothing changed.
    void answered(AgentConversationCall::Outcome outcome, const QList<AgentMessage> &messages, const QString &token);
};

// Where conversations are kept. Implementations are safe to call from several threads and never
// block the caller on input or output.
class AgentConversationStore
{
public:
    virtual ~AgentConversationStore() = default;
    virtual void find(AgentConversationCall *call, const QString &token, const QString &installId,
                      const QString &chatId) = 0;
    // Keeps the messages under the new token and forgets the previous one (empty for a new chat).
    virtual void store(AgentConversationCall *call, const QString &previousToken, const QString &token,
                       const QString &installId, const QString &chatId, const QList<AgentMessage> &messages) = 0;
    virtual QString describe() const = 0;

    static QByteArray encodeMessages(const QList<AgentMessage> &messages);
    static std::optional<QList<AgentMessage>> decodeMessages(const QByteArray &json);
};

// The conversations of this process, in memory, bounded in count and age.
class MemoryConversationStore : public AgentConversationStore
{
public:
    MemoryConversationStore(int maxConversations, qint64 maxAgeMs)
        : m_maxConversations(maxConversations)
        , m_maxAgeMs(maxAgeMs)
    {
    }

    std::optional<QList<AgentMessage>> find(const QString &token, const QString &installId, const QString &chatId,
                                            qint64 nowMs);
    void store(const QString &previousToken, const QString &token, const QString &installId, const QString &chatId,
               const QList<AgentMessage> &messages, qint64 nowMs);
    int size() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_entries.size());
    }

    void find(AgentConversationCall *call, const QString &token, const QString &installId,
              const QString &chatId) override;
    void store(AgentConversationCall *call, const QString &previousToken, const QString &token,
               const QString &installId, const QString &chatId, const QList<AgentMessage> &messages) override;
    QString describe() const override { return QStringLiteral("memory"); }

private:
    struct Entry {
        QString installId;
        QString chatId;
        QList<AgentMessage> messages;
        qint64 lastUsedMs = 0;
    };
    void forgetExpired(qint64 nowMs);

    int m_maxConversations;
    qint64 m_maxAgeMs;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};

// The conversations behind continuation tokens. A token stays good until a reply under a newer
// token of the same chat has been stored, so a stopped or failed reply leaves the chat where it
// was. Conversations are cut to their latest messages before they are stored.
class AgentConversations
{
public:
    struct Limits {
        // In memory only; the persistent stores keep what their expiry allows.
        int maxConversations = 512;
        qint64 maxAgeMs = 12 * 60 * 60 * 1000;
        int maxMessages = 40;
        qsizetype maxCharacters = 100000;
    };

    // In memory.
    AgentConversations() : AgentConversations(Limits()) {}
    explicit AgentConversations(const Limits &limits);
    AgentConversations(std::unique_ptr<AgentConversationStore> store, const Limits &limits);

    AgentConversationStore &store() const { return *m_store; }
    const Limits &limits() const { return m_limits; }

    // Answered Done with the messages so far, or Missing when the token is unknown, expired or
    // another chat's.
    AgentConversationCall *find(const QString &token, const QString &installId, const QString &chatId);
    // Answered Done with the new token once the conversation is kept.
    AgentConversationCall *store(const QString &previousToken, const QString &installId, const QString &chatId,
                                 QList<AgentMessage> messages);

    // The latest messages within the limits.
    QList<AgentMessage> bounded(QList<AgentMessage> messages) const;
    static QString newToken();

private:
    Limits m_limits;
    std::unique_ptr<AgentConversationStore> m_store;
};
