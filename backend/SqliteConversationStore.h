#pragma once

#include "AgentConversations.h"

#include <QString>
#include <QThread>

// Conversations in one SQLite file, so they survive a restart of the backend. Every query runs on
// the store's own thread; callers only post their question there. One row per turn: turns expire
// maxAgeMs after the last reply that continued them, and beyond maxBytes of rows the least recently
// continued go first.
class SqliteConversationStore : public AgentConversationStore
{
public:
    SqliteConversationStore(const QString &path, qint64 maxAgeMs, qint64 maxBytes);
    ~SqliteConversationStore() override;

    // The file's folder under the XDG data folder.
    static QString defaultPath();
    // Creates the folder and the table; the reason when the file cannot be used.
    QString open();

    void find(AgentConversationCall *call, const QString &token, const QString &installId,
              const QString &chatId) override;
    void store(AgentConversationCall *call, const QString &previousToken, const QString &token,
               const QString &installId, const QString &chatId, const QList<AgentMessage> &messages,
               bool continues) override;
    QString describe() const override { return QStringLiteral("sqlite:") + m_path; }

    // What a row is counted as: its text, and its token, ids and index entries.
    static qint64 rowBytes(const QByteArray &messagesJson) { return messagesJson.size() + 160; }

private:
    // On the store's thread, inside the write's transaction: the bytes the store holds after
    // dropping expired turns and, beyond the budget, the least recently continued; -1 on failure.
    qint64 makeRoom(qint64 bytes, qint64 nowMs);

    QString m_path;
    qint64 m_maxAgeMs;
    qint64 m_maxBytes;
    qint64 m_bytes = 0; // only touched on the store's thread
    QString m_connection;
    QThread m_thread;
    QObject *m_worker;
};
