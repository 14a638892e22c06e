#pragma once

#include "AgentConversations.h"

#include <QString>
#include <QThread>

// Conversations in one SQLite file, so they survive a restart of the backend. Every query runs on
// the store's own thread; callers only post their question there. Rows expire maxAgeMs after the
// reply that stored them.
class SqliteConversationStore : public AgentConversationStore
{
public:
    SqliteConversationStore(const QString &path, qint64 maxAgeMs);
    ~SqliteConversationStore() override;

    // The file's folder under the XDG data folder.
    static QString defaultPath();
    // Creates the folder and the table; the reason when the file cannot be used.
    QString open();

    void find(AgentConversationCall *call, const QString &token, const QString &installId,
              const QString &chatId) override;
    void store(AgentConversationCall *call, const QString &previousToken, const QString &token,
               const QString &installId, const QString &chatId, const QList<AgentMessage> &messages) override;
    QString describe() const override { return QStringLiteral("sqlite:") + m_path; }

private:
    QString m_path;
    qint64 m_maxAgeMs;
    QString m_connection;
    QThread m_thread;
    QObject *m_worker;
};
