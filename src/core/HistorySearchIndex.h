#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QMutex;
class QSqlDatabase;
class QThread;

// The trigram index of the history's searched texts, kept by triggers. A store that has records
// when the index is made gets it in steps: the records up to the newest at that moment are
// indexed in batches, oldest first, each in its own short transaction that also moves a marker
// of progress, so saves never wait long, and a quit between batches loses nothing. The triggers
// leave the records that a batch has not reached yet to the batches.
namespace HistorySearchIndex {

enum class State {
    Missing, // no index: a search reads every record
    Building, // records are still waiting for their batch
    Complete,
};

State state(const QSqlDatabase &db, QString *error = nullptr);
// The condition on a record h of history_record that says the index reads only part of it (a
// NUL cuts its text short there), as the store's index of such records has it.
QString holdsNul();
// Makes the index, empty, with its triggers and the marker of the records it still has to take.
bool create(const QSqlDatabase &db, QString *error = nullptr);
// Indexes up to `rows` more records in one transaction. Whether the index is complete, or
// nothing when the batch failed (it then wrote nothing).
std::optional<bool> indexBatch(const QSqlDatabase &db, int rows, QString *error = nullptr);

}

// Builds the index of a store in the background, on a thread with its own connection.
// Writes of the store's owner take the write gate, which a batch holds while it runs.
class HistorySearchIndexBuild : public QObject
{
    Q_OBJECT

public:
    HistorySearchIndexBuild(const QString &filePath, int batchRows, std::shared_ptr<QMutex> writeGate);
    // Stops after the batch in hand; the next start of the store goes on from there.
    ~HistorySearchIndexBuild() override;

    void start();

Q_SIGNALS:
    // From the build's thread: the index is complete, or the build stopped (quit or failure).
    void finished(bool complete);

private:
    void run();

    QString m_filePath;
    int m_batchRows;
    std::shared_ptr<QMutex> m_writeGate;
    std::atomic_bool m_stop{false};
    std::unique_ptr<QThread> m_thread;
};
