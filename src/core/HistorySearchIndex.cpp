/*
 * Keeps a full-text index beside the history records and fills it for records that were there
 * before it. create() lays down the index, its triggers and a one-row marker (done, last);
 * indexBatch() moves done towards last and deletes the row at the end; state() tells from the same
 * tables how far a store has come. Triggers and batches both go by the marker, which is how they
 * divide the records between them. The build class repeats indexBatch() on its own thread until a
 * batch completes the index, one fails or the stop flag is set.
 */
#include "core/HistorySearchIndex.h"
#include "core/CoreLog.h"

#include "core/JsonCoding.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

namespace {

using JsonCoding::setError;

// The error has to be read before the query is finished or run again, since either clears it.
bool failed(const QSqlQuery &query, QString *error)
{
    setError(error, query.lastError().text().trimmed());
    return false;
}

// Whether the record is not in the index yet: its batch has not come. Such a record is neither
// added by the triggers nor taken out, so a batch never meets a record twice and a deletion never
// removes what was not added.
QString waitingForItsBatch(const char *record)
{
    // With done = 100 and last = 250, record 180 is waiting, while 100 and 251 are not. Without a
    // marker row EXISTS is false for every record, so the triggers handle them all.
    return QStringLiteral(
               "EXISTS (SELECT 1 FROM history_search_build WHERE %1.store_id > done AND %1.store_id <= last)")
        .arg(QLatin1String(record));
}

QString addTo(const char *record)
{
    return QStringLiteral("INSERT INTO history_search (rowid, original_text, result_text) "
                          "SELECT %1.store_id, %1.original_text, %1.result_text WHERE NOT %2; ")
        .arg(QLatin1String(record), waitingForItsBatch(record));
}

// The index keeps no copy of the texts, so FTS5's 'delete' command must be given the values
// exactly as they were indexed to find the entries to remove.
QString takeOut(const char *record)
{
    return QStringLiteral("INSERT INTO history_search (history_search, rowid, original_text, result_text) "
                          "SELECT 'delete', %1.store_id, %1.original_text, %1.result_text WHERE NOT %2; ")
        .arg(QLatin1String(record), waitingForItsBatch(record));
}

QString connectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("corvane-history-index-%1").arg(next++);
}

}

// The columns carry no table name, so a query joining history_record with history_search, which
// has columns of the same names, cannot use the condition as it stands.
QString HistorySearchIndex::holdsNul()
{
    return QStringLiteral("(instr(original_text, x'00') > 0 OR instr(result_text, x'00') > 0)");
}

// A query that fails also gives Missing, with the reason in error; a caller that must tell a
// failure from an absent index has to look there.
HistorySearchIndex::State HistorySearchIndex::state(const QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                   "AND name IN ('history_search', 'history_search_build')"))) {
        failed(query, error);
        return State::Missing;
    }
    QStringList tables;
    while (query.next())
        tables.append(query.value(0).toString());
    if (!tables.contains(QStringLiteral("history_search")))
        return State::Missing;
    // A store indexed in one go by an earlier version has no marker at all.
    if (!tables.contains(QStringLiteral("history_search_build")))
        return State::Complete;
    // One row is enough to know: it stays until the last batch deletes it in its own transaction.
    if (!query.exec(QStringLiteral("SELECT 1 FROM history_search_build LIMIT 1"))) {
        failed(query, error);
        return State::Missing;
    }
    return query.next() ? State::Building : State::Complete;
}

// Everything is made in one transaction, so a store never has the index without its triggers or
// marker. It is meant for a store in state Missing: a history_search table that exists already
// makes the first statement fail.
bool HistorySearchIndex::create(const QSqlDatabase &db, QString *error)
{
    // The copy stands for the same connection; it is needed because transaction(), commit() and
    // rollback() are not const.
    QSqlDatabase connection = db;
    if (!connection.transaction()) {
        setError(error, connection.lastError().text().trimmed());
        return false;
    }
    QSqlQuery query(connection);
    // The marker must exist before records change, as the triggers read it. If the newest record
    // has id 250 the row is (0, 250); an empty store selects no row, so its index is complete at
    // once.
    const QStringList statements{
        QStringLiteral("CREATE VIRTUAL TABLE history_search USING fts5(original_text, result_text, "
                       "content='history_record', content_rowid='store_id', tokenize='trigram')"),
        // The records from just after `done` up to `last` wait for their batch; newer ones are
        // indexed as they are saved. No row: the index is complete.
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS history_search_build (done INTEGER NOT NULL, last INTEGER NOT NULL)"),
        QStringLiteral("DELETE FROM history_search_build"),
        QStringLiteral("INSERT INTO history_search_build (done, last) "
                       "SELECT 0, store_id FROM history_record ORDER BY store_id DESC LIMIT 1"),
        QStringLiteral("CREATE TRIGGER history_search_insert AFTER INSERT ON history_record BEGIN %1END")
            .arg(addTo("new")),
        QStringLiteral("CREATE TRIGGER history_search_delete AFTER DELETE ON history_record BEGIN %1END")
            .arg(takeOut("old")),
        QStringLiteral("CREATE TRIGGER history_search_update AFTER UPDATE ON history_record BEGIN %1%2END")
            .arg(takeOut("old"), addTo("new")),
    };
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            failed(query, error);
            query.finish();
            connection.rollback();
            return false;
        }
    }
    if (!connection.commit()) {
        setError(error, connection.lastError().text().trimmed());
        connection.rollback();
        return false;
    }
    return true;
}

// Reads the marker, finds the id where this batch ends, indexes the records up to it and moves the
// marker. All of it shares one transaction, so the marker never claims records that the index
// lacks.
std::optional<bool> HistorySearchIndex::indexBatch(const QSqlDatabase &db, int rows, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Taking the write lock first: a read followed by a write could find the store changed.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        failed(query, error);
        return std::nullopt;
    }
    // The message is taken first, because finish() clears it, and ROLLBACK runs through a query of
    // its own.
    const auto rollback = [&db, &query, error]() -> std::optional<bool> {
        failed(query, error);
        query.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return std::nullopt;
    };
    if (!query.exec(QStringLiteral("SELECT done, last FROM history_search_build LIMIT 1")))
        return rollback();
    // No marker row means that the index was completed before: nothing is indexed and the answer
    // is true.
    bool complete = !query.next();
    if (!complete) {
        const qint64 done = query.value(0).toLongLong();
        const qint64 last = query.value(1).toLongLong();
        query.finish();
        // The limit counts records, not ids, so gaps do not shrink a batch. With done = 100, last
        // = 250, a limit of 50 and ids 101 to 120 deleted, the batch ends at 170.
        query.prepare(QStringLiteral("SELECT max(store_id) FROM (SELECT store_id FROM history_record "
                                     "WHERE store_id > ? AND store_id <= ? ORDER BY store_id LIMIT ?)"));
        query.addBindValue(done);
        query.addBindValue(last);
        // A limit of 0 would find no id, which is taken below to mean that nothing is left, and
        // the whole rest would be indexed in one long transaction.
        query.addBindValue(qMax(rows, 1));
        if (!query.exec() || !query.next())
            return rollback();
        const QVariant reached = query.value(0);
        // max() over no records still returns a row, holding NULL. That happens when the records
        // left to index have all been deleted; the batch then reaches last and inserts nothing.
        const qint64 upTo = reached.isNull() ? last : reached.toLongLong();
        query.finish();
        query.prepare(QStringLiteral("INSERT INTO history_search (rowid, original_text, result_text) "
                                     "SELECT store_id, original_text, result_text FROM history_record "
                                     "WHERE store_id > ? AND store_id <= ?"));
        query.addBindValue(done);
        query.addBindValue(upTo);
        if (!query.exec())
            return rollback();
        // If record 250 was last but has been deleted, a batch may stop at 249 and count as
        // incomplete; the next one finds nothing and finishes the build.
        complete = upTo >= last;
        if (complete) {
            if (!query.exec(QStringLiteral("DELETE FROM history_search_build")))
                return rollback();
        } else {
            query.prepare(QStringLiteral("UPDATE history_search_build SET done = ?"));
            query.addBindValue(upTo);
            if (!query.exec())
                return rollback();
        }
    }
    query.finish();
    if (!query.exec(QStringLiteral("COMMIT")))
        return rollback();
    return complete;
}

HistorySearchIndexBuild::HistorySearchIndexBuild(const QString &filePath, int batchRows,
                                                 std::shared_ptr<QMutex> writeGate)
    : m_filePath(filePath)
    , m_batchRows(batchRows)
    , m_writeGate(std::move(writeGate))
{
}

// run() uses the members until it returns, so the thread must end before they are destroyed. The
// flag is read between batches, which bounds the wait to the batch in hand and its checkpoint.
HistorySearchIndexBuild::~HistorySearchIndexBuild()
{
    m_stop = true;
    if (m_thread)
        m_thread->wait();
}

// The thread object is kept after the build ends, so a second call does nothing even then: one
// object makes one build.
void HistorySearchIndexBuild::start()
{
    if (m_thread)
        return;
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("history index"));
    m_thread->start(QThread::LowPriority);
}

void HistorySearchIndexBuild::run()
{
    const QString name = connectionName();
    bool complete = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_filePath);
        QString error;
        if (!db.open()) {
            error = db.lastError().text().trimmed();
        } else {
            QSqlQuery pragma(db);
            // The build copies its pages into the store itself, outside the gate: a save never
            // pays for the batches' checkpoint.
            pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            pragma.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
            while (!m_stop) {
                std::optional<bool> batch;
                {
                    // Held for this inner block only, so the gate is free again before the
                    // checkpoint. With a null gate the locker locks nothing.
                    QMutexLocker gate(m_writeGate.get());
                    batch = HistorySearchIndex::indexBatch(db, m_batchRows, &error);
                }
                // PASSIVE copies what it can without waiting for other connections; what it has to
                // leave is copied by a later checkpoint.
                pragma.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
                pragma.finish();
                // No value means that the batch failed, true that the index is complete. Both end
                // the loop, and a failure counts as incomplete.
                if (!batch || *batch) {
                    complete = batch.value_or(false);
                    break;
                }
                // A save that waited for the gate takes it now.
                QThread::msleep(2);
            }
        }
        // Being stopped by the destructor is no failure, so it is not logged, though finished()
        // still reports false.
        if (!complete && !m_stop) {
            qCWarning(lcCore,
                      "[Corvane] The history search index could not be built (%s); a search reads every record.",
                      qUtf8Printable(error));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    Q_EMIT finished(complete);
}
