#include "core/HistoryContainer.h"
#include "core/CoreLog.h"

#include "core/HistoryMatch.h"
#include "core/JsonCoding.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

namespace {

using JsonCoding::setError;

QString connectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("corvane-history-%1").arg(next++);
}

QString errorText(const QSqlError &error)
{
    return error.text().trimmed();
}

const QString columns =
    QStringLiteral("store_id, record_id, type, original_text, result_text, source_language, target_language, "
                   "explanation_markdown, corrections_data, alternatives_data, timestamp");

// The same, of the record table named h (beside the search index, whose columns share names).
QString recordColumns()
{
    QStringList named = columns.split(QStringLiteral(", "));
    for (QString &column : named)
        column.prepend(QStringLiteral("h."));
    return named.join(QStringLiteral(", "));
}

// A search reads this many of the newest records in order first: a common text has its matches
// there, and only a rarer one goes on to the older records through the index.
constexpr qint64 recentWindow = 2000;

// Text and byte values are never NULL in the store, also when empty.
QVariant textValue(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QVariant bytesValue(const QByteArray &bytes)
{
    return bytes.isNull() ? QByteArray("") : bytes;
}

// A query has at most this many spellings looked for as they are (after ASCII case, "k" and
// the Kelvin sign are two, "ж" and "Ж" too); one with more folds the records.
constexpr qsizetype maxSpellings = 16;

// The SQL that says whether the record h matches the query (HistoryMatch), and its values.
struct Matching
{
    QString condition;
    QVariantList values;
};

Matching matchingOf(const QString &query)
{
    Matching matching;
    const QStringList spellings = HistoryMatch::spellings(query, maxSpellings);
    if (spellings.isEmpty()) {
        // Both texts folded row by row.
        const QString folded = HistoryMatch::fold(query);
        matching.condition = QStringLiteral(
            "(instr(corvane_fold(h.original_text), ?) > 0 OR instr(corvane_fold(h.result_text), ?) > 0)");
        matching.values = {folded, folded};
        return matching;
    }
    // A query of few spellings is looked for in each, with no call into the program per row.
    // Lowering the ASCII letters of the texts matters only for spellings that hold some.
    const bool asciiLetters = std::any_of(spellings.cbegin(), spellings.cend(), [](const QString &spelling) {
        return std::any_of(spelling.cbegin(), spelling.cend(), [](QChar c) { return c >= u'a' && c <= u'z'; });
    });
    const QString text = asciiLetters ? QStringLiteral("lower(%1)") : QStringLiteral("%1");
    const QString either =
        QStringLiteral("instr(%1, ?) > 0 OR instr(%2, ?) > 0")
            .arg(text.arg(QStringLiteral("h.original_text")), text.arg(QStringLiteral("h.result_text")));
    QStringList any;
    for (const QString &spelling : spellings) {
        any.append(either);
        matching.values << spelling << spelling;
    }
    matching.condition = QLatin1Char('(') + any.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    return matching;
}

void bind(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
}

}

HistoryContainer::HistoryContainer(const QString &filePath)
    : m_filePath(filePath)
    , m_connectionName(connectionName())
    , m_writeGate(std::make_shared<QMutex>())
{
    // One write after the other, in the order they were asked for.
    m_writer.setMaxThreadCount(1);
}

HistoryContainer::~HistoryContainer()
{
    // Records on their way are written before the store closes.
    m_writer.waitForDone();
    m_indexBuild.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase HistoryContainer::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

std::unique_ptr<HistoryContainer> HistoryContainer::open(const QString &filePath, QString *error, int indexBatchRows)
{
    return attach(HistoryFile::prepare(filePath), error, indexBatchRows);
}

std::unique_ptr<HistoryContainer> HistoryContainer::attach(const HistoryFile::Prepared &prepared, QString *error,
                                                           int indexBatchRows)
{
    if (!prepared.ready) {
        setError(error, prepared.error);
        return nullptr;
    }
    std::unique_ptr<HistoryContainer> container(new HistoryContainer(prepared.filePath));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), container->m_connectionName);
    db.setDatabaseName(prepared.filePath);
    QSqlQuery query(db);
    if (!db.open() || !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        const QSqlError failure = db.isOpen() ? query.lastError() : db.lastError();
        setError(
            error,
            QStringLiteral("The history store %1 could not be opened (%2)").arg(prepared.filePath, errorText(failure)));
        return nullptr;
    }
    query.finish();
    container->m_movedAsidePath = prepared.movedAsidePath;
    if (!HistoryMatch::registerFunctions(container->database()))
        qCWarning(lcCore, "[Corvane] The history search cannot fold case on its connection; longer searches fail.");
    container->m_searchIndex =
        prepared.searchIndexBuilding ? HistorySearchIndex::State::Building : HistorySearchIndex::State::Complete;
    if (prepared.searchIndexBuilding && indexBatchRows > 0) {
        // The build checkpoints the store while it runs; a save then never copies its pages.
        query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        query.finish();
        HistoryContainer *owner = container.get();
        owner->m_indexBuild =
            std::make_unique<HistorySearchIndexBuild>(prepared.filePath, indexBatchRows, owner->m_writeGate);
        connect(
            owner->m_indexBuild.get(), &HistorySearchIndexBuild::finished, owner,
            [owner](bool complete) {
                QSqlQuery(owner->database()).exec(QStringLiteral("PRAGMA wal_autocheckpoint=1000"));
                Q_EMIT owner->searchIndexBuildEnded(complete);
            },
            Qt::QueuedConnection);
        owner->m_indexBuild->start();
    }
    return container;
}

bool HistoryContainer::isSearchIndexComplete() const
{
    if (m_searchIndex != HistorySearchIndex::State::Complete)
        m_searchIndex = HistorySearchIndex::state(database());
    return m_searchIndex == HistorySearchIndex::State::Complete;
}

void HistoryContainer::insert(const HistoryRecord &record)
{
    m_pending.append(record);
}

namespace {

// Writes the records in one transaction on the connection; nothing of them on failure.
bool writeRecords(QSqlDatabase db, const QList<HistoryRecord> &records, QString *error)
{
    if (!db.transaction()) {
        setError(error, errorText(db.lastError()));
        return false;
    }
    {
        QSqlQuery query(db);
        const bool prepared = query.prepare(
            QStringLiteral("INSERT INTO history_record (record_id, type, original_text, result_text, source_language, "
                           "target_language, explanation_markdown, corrections_data, alternatives_data, timestamp) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        bool written = prepared;
        for (qsizetype i = 0; written && i < records.size(); ++i) {
            const HistoryRecord &record = records.at(i);
            query.addBindValue(JsonCoding::uuidText(record.recordId));
            query.addBindValue(textValue(record.type));
            query.addBindValue(textValue(record.originalText));
            query.addBindValue(textValue(record.resultText));
            query.addBindValue(textValue(record.sourceLanguage));
            query.addBindValue(textValue(record.targetLanguage));
            query.addBindValue(textValue(record.explanationMarkdown));
            query.addBindValue(bytesValue(record.correctionsData));
            query.addBindValue(bytesValue(record.alternativesData));
            query.addBindValue(record.timestamp.seconds);
            written = query.exec();
        }
        if (!written) {
            setError(error, errorText(query.lastError()));
            query.finish();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        setError(error, errorText(db.lastError()));
        db.rollback();
        return false;
    }
    return true;
}

// The same on a connection of the calling thread's own, opened for this write: the error, or
// nothing when the records were written.
QString writeRecordsAt(const QString &filePath, const std::shared_ptr<QMutex> &writeGate,
                       const QList<HistoryRecord> &records)
{
    const QString name = connectionName();
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(filePath);
        QSqlQuery pragma(db);
        if (!db.open() || !pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
            error = errorText(db.isOpen() ? pragma.lastError() : db.lastError());
        } else {
            pragma.finish();
            // The search index's triggers may call the functions a search registers.
            HistoryMatch::registerFunctions(db);
            QMutexLocker gate(writeGate.get());
            writeRecords(db, records, &error);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

} // namespace

bool HistoryContainer::save(QString *error)
{
    if (m_pending.isEmpty())
        return true;
    QMutexLocker gate(m_writeGate.get());
    if (!writeRecords(database(), m_pending, error))
        return false;
    m_pending.clear();
    gate.unlock();
    Q_EMIT changed();
    return true;
}

void HistoryContainer::saveInBackground()
{
    if (m_pending.isEmpty())
        return;
    const QList<HistoryRecord> records = std::exchange(m_pending, {});
    auto *writing = new QFutureWatcher<QString>(this);
    connect(writing, &QFutureWatcherBase::finished, this, [this, writing, records] {
        const QString error = writing->result();
        writing->deleteLater();
        if (error.isEmpty()) {
            Q_EMIT changed();
            return;
        }
        // Kept for the next save, ahead of what came since.
        m_pending = records + m_pending;
        qCWarning(lcCore, "[Corvane] Could not save the history: %s", qUtf8Printable(error));
    });
    writing->setFuture(QtConcurrent::run(&m_writer, &writeRecordsAt, m_filePath, m_writeGate, records));
}

void HistoryContainer::rollback(qsizetype keep)
{
    if (keep < m_pending.size())
        m_pending.resize(std::max<qsizetype>(keep, 0));
}

std::optional<QList<HistoryRecord>> HistoryContainer::fetch(qsizetype limit, const QString &type, QString *error) const
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    const QString filter = type.isEmpty() ? QString() : QStringLiteral(" WHERE type = ?");
    query.prepare(QStringLiteral("SELECT %1 FROM history_record%2 ORDER BY timestamp DESC, store_id DESC LIMIT ?")
                      .arg(columns, filter));
    if (!type.isEmpty())
        query.addBindValue(type);
    query.addBindValue(qint64(limit < 0 ? -1 : limit));
    if (!query.exec()) {
        setError(error, errorText(query.lastError()));
        return std::nullopt;
    }
    return readRecords(query, error);
}

std::optional<QList<HistoryRecord>> HistoryContainer::search(const QString &query, qsizetype limit,
                                                             QString *error) const
{
    return search(database(), query, limit, error);
}

std::optional<QList<HistoryRecord>> HistoryContainer::search(const QSqlDatabase &db, const QString &query,
                                                             qsizetype limit, QString *error)
{
    const Matching matching = matchingOf(query);
    const auto failed = [error](const QSqlQuery &failure) {
        setError(error, errorText(failure.lastError()));
        return std::nullopt;
    };

    // Where the newest records end: the last of the recent window, when there are older ones. The
    // recent part is bounded as a range of the time index, so reading it stops at that record.
    QSqlQuery edge(db);
    edge.setForwardOnly(true);
    edge.prepare(QStringLiteral("SELECT timestamp, store_id FROM history_record "
                                "ORDER BY timestamp DESC, store_id DESC LIMIT 1 OFFSET ?"));
    edge.addBindValue(recentWindow - 1);
    if (!edge.exec())
        return failed(edge);
    const bool hasOlder = edge.next();
    const QVariant edgeTime = hasOlder ? edge.value(0) : QVariant();
    const QVariant edgeId = hasOlder ? edge.value(1) : QVariant();
    edge.finish();

    QSqlQuery recent(db);
    recent.setForwardOnly(true);
    recent.prepare(
        QStringLiteral("SELECT %1 FROM history_record h WHERE %2%3 ORDER BY h.timestamp DESC, h.store_id DESC LIMIT ?")
            .arg(recordColumns(), matching.condition,
                 hasOlder ? QStringLiteral(" AND h.timestamp >= ? AND (h.timestamp > ? OR h.store_id >= ?)")
                          : QString()));
    bind(recent, matching.values);
    if (hasOlder)
        bind(recent, {edgeTime, edgeTime, edgeId});
    recent.addBindValue(qint64(limit < 0 ? -1 : limit));
    if (!recent.exec())
        return failed(recent);
    std::optional<QList<HistoryRecord>> found = readRecords(recent, error);
    if (!found || !hasOlder || (limit >= 0 && found->size() >= limit))
        return found;

    // The older records: only the index's candidates are read, when the query has pieces the
    // index can look up; the condition above still decides.
    const QString indexQuery = HistoryMatch::indexQuery(db, query);
    const bool indexed = !indexQuery.isEmpty() && HistorySearchIndex::state(db) == HistorySearchIndex::State::Complete;
    QSqlQuery older(db);
    older.setForwardOnly(true);
    // The index's candidates, and the records whose text it reads only up to a NUL.
    const QString candidates =
        QStringLiteral("h.store_id IN (SELECT rowid FROM history_search WHERE history_search MATCH ? "
                       "UNION ALL SELECT store_id FROM history_record INDEXED BY history_record_nul WHERE %1) AND ")
            .arg(HistorySearchIndex::holdsNul());
    older.prepare(
        QStringLiteral(
            "SELECT %1 FROM history_record h WHERE %2%3 AND h.timestamp <= ? AND (h.timestamp < ? OR h.store_id < ?) "
            "ORDER BY h.timestamp DESC, h.store_id DESC LIMIT ?")
            .arg(recordColumns(), indexed ? candidates : QString(), matching.condition));
    if (indexed)
        older.addBindValue(indexQuery);
    bind(older, matching.values);
    bind(older, {edgeTime, edgeTime, edgeId});
    older.addBindValue(qint64(limit < 0 ? -1 : limit - found->size()));
    if (!older.exec())
        return failed(older);
    std::optional<QList<HistoryRecord>> rest = readRecords(older, error);
    if (!rest)
        return std::nullopt;
    found->append(*rest);
    return found;
}

std::optional<QList<HistoryRecord>> HistoryContainer::readRecords(QSqlQuery &query, QString *error)
{
    QList<HistoryRecord> records;
    while (query.next()) {
        HistoryRecord record;
        record.storeId = query.value(0).toLongLong();
        record.recordId = JsonCoding::parseUuid(query.value(1).toString()).value_or(QUuid());
        record.type = query.value(2).toString();
        record.originalText = query.value(3).toString();
        record.resultText = query.value(4).toString();
        record.sourceLanguage = query.value(5).toString();
        record.targetLanguage = query.value(6).toString();
        record.explanationMarkdown = query.value(7).toString();
        record.correctionsData = query.value(8).toByteArray();
        record.alternativesData = query.value(9).toByteArray();
        record.timestamp = RefDate{query.value(10).toDouble()};
        records.append(std::move(record));
    }
    if (query.lastError().isValid()) {
        setError(error, errorText(query.lastError()));
        return std::nullopt;
    }
    return records;
}

std::optional<qint64> HistoryContainer::count(QString *error) const
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM history_record")) || !query.next()) {
        setError(error, errorText(query.lastError()));
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

bool HistoryContainer::remove(qint64 storeId, QString *error)
{
    QMutexLocker gate(m_writeGate.get());
    QSqlQuery query(database());
    query.prepare(QStringLiteral("DELETE FROM history_record WHERE store_id = ?"));
    query.addBindValue(storeId);
    if (!query.exec()) {
        setError(error, errorText(query.lastError()));
        return false;
    }
    query.finish();
    gate.unlock();
    Q_EMIT changed();
    return true;
}

bool HistoryContainer::removeAll(QString *error)
{
    QMutexLocker gate(m_writeGate.get());
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("DELETE FROM history_record"))) {
        setError(error, errorText(query.lastError()));
        return false;
    }
    query.finish();
    gate.unlock();
    Q_EMIT changed();
    return true;
}
