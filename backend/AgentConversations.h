#pragma once

#include "AgentProvider.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <map>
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

// Where conversations are kept. A conversation is a chain of turns: each reply keeps only its own
// messages under a new token, with a link to the turn it continued, so a token continued twice in
// parallel (a fork) shares its history instead of copying it. Implementations are safe to call from
// several threads and never block the caller on input or output.
class AgentConversationStore
{
public:
    virtual ~AgentConversationStore() = default;
    // Answers with the conversation up to the token's turn, its latest messages within the bounds.
    virtual void find(AgentConversationCall *call, const QString &token, const QString &installId,
                      const QString &chatId) = 0;
    // Keeps one turn's messages under the new token and retires the previous token (empty for a new
    // chat); the turn continues the previous one when `continues` is set.
    virtual void store(AgentConversationCall *call, const QString &previousToken, const QString &token,
                       const QString &installId, const QString &chatId, const QList<AgentMessage> &messages,
                       bool continues) = 0;
    virtual QString describe() const = 0;

    // What find() gives at most: no reading beyond it.
    void setBounds(int maxMessages, qsizetype maxCharacters)
    {
        m_maxMessages = maxMessages;
        m_maxCharacters = maxCharacters;
    }

    static QByteArray encodeMessages(const QList<AgentMessage> &messages);
    static std::optional<QList<AgentMessage>> decodeMessages(const QByteArray &json);

protected:
    // Collects a chain's turns, newest first, into the latest messages within the bounds.
    class Gathering
    {
    public:
        Gathering(int maxMessages, qsizetype maxCharacters)
            : m_maxMessages(maxMessages)
            , m_maxCharacters(maxCharacters)
        {
        }
        // False once the bounds are reached: older turns are not needed.
        bool addTurn(const QList<AgentMessage> &turn);
        QList<AgentMessage> messages() const;

    private:
        int m_maxMessages;
        qsizetype m_maxCharacters;
        qsizetype m_characters = 0;
        bool m_full = false;
        QList<AgentMessage> m_newestFirst;
    };
    Gathering gathering() const { return Gathering(m_maxMessages, m_maxCharacters); }
    // Turns a chain may be followed at most (each turn holds at least one message).
    int maxTurns() const { return m_maxMessages; }

    int m_maxMessages = 40;
    qsizetype m_maxCharacters = 100000;
};

// The conversations of this process, in memory, bounded in bytes and age: the least recently used
// turns go first.
class MemoryConversationStore : public AgentConversationStore
{
public:
    MemoryConversationStore(qint64 maxBytes, qint64 maxAgeMs)
        : m_maxBytes(maxBytes)
        , m_maxAgeMs(maxAgeMs)
    {
    }

    std::optional<QList<AgentMessage>> find(const QString &token, const QString &installId, const QString &chatId,
                                            qint64 nowMs);
    void store(const QString &previousToken, const QString &token, const QString &installId, const QString &chatId,
               const QList<AgentMessage> &messages, bool continues, qint64 nowMs);
    int size() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_turns.size());
    }
    qint64 bytes() const
    {
        QMutexLocker lock(&m_mutex);
        return m_bytes;
    }

    void find(AgentConversationCall *call, const QString &token, const QString &installId,
              const QString &chatId) override;
    void store(AgentConversationCall *call, const QString &previousToken, const QString &token,
               const QString &installId, const QString &chatId, const QList<AgentMessage> &messages,
               bool continues) override;
    QString describe() const override { return QStringLiteral("memory"); }

    // What one turn is counted as: its text and what holds it.
    static qint64 turnBytes(const QList<AgentMessage> &messages);

private:
    struct Turn
    {
        QString parent;
        QString installId;
        QString chatId;
        QList<AgentMessage> messages;
        qint64 usedMs = 0;
        quint64 order = 0;
        qint64 bytes = 0;
        bool retired = false;
    };
    void touch(const QString &token, Turn &turn, qint64 nowMs);
    void forget(const QString &token);
    void evict(qint64 nowMs);

    qint64 m_maxBytes;
    qint64 m_maxAgeMs;
    mutable QMutex m_mutex;
    QHash<QString, Turn> m_turns;
    std::map<quint64, QString> m_byUse; // least recently used first
    quint64 m_lastOrder = 0;
    qint64 m_bytes = 0;
};

// The conversations behind continuation tokens. A token stays good until a reply under a newer
// token of the same chat has been stored, so a stopped or failed reply leaves the chat where it
// was. Conversations are cut to their latest messages before they are stored.
class AgentConversations
{
public:
    struct Limits
    {
        // In memory only; the persistent stores keep what their expiry and their budget allow.
        qint64 maxBytes = qint64(64) << 20;
        qint64 maxAgeMs = 12 * 60 * 60 * 1000;
        // Each conversation: what goes to the model, and so what is read of a chain.
        int maxMessages = 40;
        qsizetype maxCharacters = 100000;
    };

    // In memory.
    AgentConversations()
        : AgentConversations(Limits())
    {
    }
    explicit AgentConversations(const Limits &limits);
    AgentConversations(std::unique_ptr<AgentConversationStore> store, const Limits &limits);

    AgentConversationStore &store() const { return *m_store; }
    const Limits &limits() const { return m_limits; }

    // Answered Done with the messages so far, or Missing when the token is unknown, expired or
    // another chat's.
    AgentConversationCall *find(const QString &token, const QString &installId, const QString &chatId);
    // Keeps one turn (the question and its answer) after the conversation of previousToken (empty
    // for a new one). Answered Done with the new token once it is kept.
    AgentConversationCall *store(const QString &previousToken, const QString &installId, const QString &chatId,
                                 const QList<AgentMessage> &turn);

    // The latest messages within the limits.
    QList<AgentMessage> bounded(QList<AgentMessage> messages) const;
    static QString newToken();

private:
    Limits m_limits;
    std::unique_ptr<AgentConversationStore> m_store;
};
