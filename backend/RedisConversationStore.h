#pragma once

#include "AgentConversations.h"

#include <QString>
#include <QThread>

class RedisConversationLink;

// Conversations in Redis, shared by every instance that uses the same server, one key per turn,
// each expiring maxAgeMs after the last reply that continued it. The connection is hiredis'
// asynchronous one, driven by the store's own thread; a command that gets no answer within the
// time-out is answered Unavailable, and a turn answered so is deleted should it land later.
class RedisConversationStore : public AgentConversationStore
{
public:
    RedisConversationStore(const QString &host, quint16 port, qint64 maxAgeMs, int timeoutMs = 2000);
    ~RedisConversationStore() override;

    void find(AgentConversationCall *call, const QString &token, const QString &installId,
              const QString &chatId) override;
    void store(AgentConversationCall *call, const QString &previousToken, const QString &token,
               const QString &installId, const QString &chatId, const QList<AgentMessage> &messages,
               bool continues) override;
    QString describe() const override;

private:
    QString m_host;
    quint16 m_port;
    qint64 m_maxAgeMs;
    QThread m_thread;
    RedisConversationLink *m_link;
};
