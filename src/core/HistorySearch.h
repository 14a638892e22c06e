#pragma once

#include "core/HistoryRecord.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class HistorySearchWorker;

// Searches the history store off the asking thread, on a worker with a connection of its own
// (HistoryContainer::search there). A request supersedes the ones before it: those still waiting
// are skipped, and only the newest request's answer is reported.
class HistorySearch : public QObject
{
    Q_OBJECT

public:
    explicit HistorySearch(QObject *parent = nullptr);
    // Waits for a search under way; nothing more is reported.
    ~HistorySearch() override;

    // The newest `limit` records of the store at filePath that match query, reported by found().
    void search(const QString &filePath, const QString &query, qsizetype limit);
    // Nothing is reported for the requests made so far.
    void cancel();

Q_SIGNALS:
    void found(const QString &query, const QList<HistoryRecord> &records);
    void failed(const QString &query, const QString &error);

private:
    std::shared_ptr<std::atomic<quint64>> m_newest;
    std::unique_ptr<QThread> m_thread;
    HistorySearchWorker *m_worker = nullptr;
};
