#pragma once

#include "core/HistoryFile.h"
#include "core/HistoryRecord.h"
#include "core/HistorySearchIndex.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

class HistorySearchIndexBuild;
class QMutex;
class QSqlDatabase;
class QSqlQuery;

// The history store: one SQLite file with a versioned schema. Inserted records wait in the
// container's main context until save() writes them in one transaction, so a save that fails
// writes nothing and the records can be saved again later (or rolled back).
class HistoryContainer : public QObject
{
    Q_OBJECT

public:
    static constexpr int schemaVersion = 1;
    // Records the search index takes in one transaction while it is built in the background.
    static constexpr int defaultIndexBatchRows = 250;

    ~HistoryContainer() override;

    // Opens the store on the calling thread: HistoryFile::prepare, then attach(). Nothing, and
    // the reason in *error, when no store can be opened.
    static std::unique_ptr<HistoryContainer> open(const QString &filePath, QString *error = nullptr,
                                                  int indexBatchRows = defaultIndexBatchRows);
    // Opens a file that HistoryFile::prepare made ready (on any thread) for use on the calling
    // thread; this reads nothing of the file. Records still missing from the search index are
    // indexed on a thread of the container's own, in batches of indexBatchRows; 0 leaves that to
    // the caller (HistorySearchIndex::indexBatch).
    static std::unique_ptr<HistoryContainer> attach(const HistoryFile::Prepared &prepared, QString *error = nullptr,
                                                    int indexBatchRows = defaultIndexBatchRows);

    QString filePath() const { return m_filePath; }
    // Where a damaged file was moved while opening; empty when the file opened cleanly.
    QString movedAsidePath() const { return m_movedAsidePath; }

    void insert(const HistoryRecord &record);
    qsizetype pendingCount() const { return m_pending.size(); }
    // Writes the pending records in one transaction. On failure nothing is written and the
    // records stay pending.
    bool save(QString *error = nullptr);
    // The same on a thread of the container's own, for the results the user makes: their texts
    // may be long, and the search index grows with them. The records leave the pending list now;
    // changed() follows once they are written. A failed write is logged and puts them back.
    void saveInBackground();
    // Drops the pending records after the first `keep`.
    void rollback(qsizetype keep = 0);

    // Saved records, newest first: at most `limit` of them when limit >= 0, and only those of
    // `type` when it is not empty. Nothing when the store cannot be read.
    std::optional<QList<HistoryRecord>> fetch(qsizetype limit = -1, const QString &type = QString(),
                                              QString *error = nullptr) const;
    std::optional<qint64> count(QString *error = nullptr) const;
    // The newest `limit` saved records (all when limit < 0), newest first, that match the query
    // (HistoryMatch: the original or result text contains it, both lower-cased). The query is
    // taken as it is: not trimmed, no wildcards. Nothing when the store cannot be read.
    std::optional<QList<HistoryRecord>> search(const QString &query, qsizetype limit = -1,
                                               QString *error = nullptr) const;
    // The same on another connection to a store, one with HistoryMatch::registerFunctions().
    static std::optional<QList<HistoryRecord>> search(const QSqlDatabase &db, const QString &query,
                                                      qsizetype limit = -1, QString *error = nullptr);
    bool remove(qint64 storeId, QString *error = nullptr);
    bool removeAll(QString *error = nullptr);

    // Whether every record is in the search index; until then a search reads the records.
    bool isSearchIndexComplete() const;

Q_SIGNALS:
    // Records were saved or deleted: lists that show the store query it again.
    void changed();
    // The background build of the search index has ended, complete or not.
    void searchIndexBuildEnded(bool complete);

private:
    explicit HistoryContainer(const QString &filePath);
    QSqlDatabase database() const;

    static std::optional<QList<HistoryRecord>> readRecords(QSqlQuery &query, QString *error);

    QString m_filePath;
    QString m_connectionName;
    QString m_movedAsidePath;
    QList<HistoryRecord> m_pending;
    // Whether the store has the whole trigram index of the searched texts; read again while not.
    mutable HistorySearchIndex::State m_searchIndex = HistorySearchIndex::State::Missing;
    // Held by each write and by each batch of the index's build.
    std::shared_ptr<QMutex> m_writeGate;
    std::unique_ptr<HistorySearchIndexBuild> m_indexBuild;
    QThreadPool m_writer;
};
