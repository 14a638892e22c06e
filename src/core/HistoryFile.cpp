#include "core/HistoryFile.h"
#include "core/CoreLog.h"

#include "core/HistoryContainer.h"
#include "core/HistorySearchIndex.h"
#include "platform/DamagedFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

const QStringList sqliteSidecars = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

enum class Check { Opened, Damaged, TooNew, Failed };

QString connectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("corvane-history-check-%1").arg(next++);
}

QString errorText(const QSqlError &error)
{
    return error.text().trimmed();
}

// SQLITE_CORRUPT and SQLITE_NOTADB are the only answers that say the file itself is
// damaged. Anything else (busy, locked, read-only, no permission, an I/O error, a full disk)
// says nothing about the file, so it must not be moved aside. The low byte is the primary
// code also when SQLite reports an extended one.
bool isDamage(const QSqlError &error)
{
    bool ok = false;
    const int primary = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (primary == 11 || primary == 26);
}

Check checkAndMigrate(QSqlDatabase &db, const QString &filePath, QString *why, bool *indexBuilding)
{
    const auto failedWith = [why](const QSqlError &error) {
        *why = errorText(error);
        return isDamage(error) ? Check::Damaged : Check::Failed;
    };
    db.setDatabaseName(filePath);
    if (!db.open())
        return failedWith(db.lastError());
    QSqlQuery query(db);
    // SQLite opens lazily: the first read is what finds a file that is no database.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return failedWith(query.lastError());
    const int version = query.value(0).toInt();
    if (version > HistoryContainer::schemaVersion) {
        *why = QStringLiteral("The history store %1 was written by a newer version of Corvane (schema %2)")
                   .arg(filePath)
                   .arg(version);
        return Check::TooNew;
    }
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next())
        return failedWith(query.lastError());
    if (query.value(0).toString() != QLatin1String("ok")) {
        *why = QStringLiteral("integrity check failed: %1").arg(query.value(0).toString());
        return Check::Damaged;
    }
    // WAL keeps every committed transaction across a crash of the process, and lets the search
    // index be built beside the app's own saves; it stays set in the file.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
        || !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return failedWith(query.lastError());
    if (version < 1) {
        const bool created = db.transaction()
            && query.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS history_record ("
                "store_id INTEGER PRIMARY KEY AUTOINCREMENT, record_id TEXT NOT NULL, type TEXT NOT NULL, "
                "original_text TEXT NOT NULL, result_text TEXT NOT NULL, source_language TEXT NOT NULL, "
                "target_language TEXT NOT NULL, explanation_markdown TEXT NOT NULL, corrections_data BLOB NOT NULL, "
                "alternatives_data BLOB NOT NULL, timestamp REAL NOT NULL)"))
            && query.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS history_record_timestamp ON history_record "
                                         "(timestamp DESC, store_id DESC)"))
            && query.exec(QStringLiteral("PRAGMA user_version = %1").arg(HistoryContainer::schemaVersion))
            && db.commit();
        if (!created) {
            const QSqlError failure = query.lastError().isValid() ? query.lastError() : db.lastError();
            query.finish();
            db.rollback();
            return failedWith(failure);
        }
    }
    // The search index reads a text only up to a NUL: the few records that hold one are
    // searched beside the index's candidates, found through this index.
    if (!query.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS history_record_nul ON history_record (timestamp DESC, "
                                   "store_id DESC) WHERE %1")
                        .arg(HistorySearchIndex::holdsNul())))
        return failedWith(query.lastError());
    query.finish();

    QString indexError;
    HistorySearchIndex::State index = HistorySearchIndex::state(db, &indexError);
    if (index == HistorySearchIndex::State::Missing && indexError.isEmpty()) {
        if (HistorySearchIndex::create(db, &indexError))
            index = HistorySearchIndex::state(db, &indexError);
    }
    if (index == HistorySearchIndex::State::Missing) {
        qCWarning(lcCore, "[Corvane] The history search index could not be made (%s); a search reads every record.",
                  qUtf8Printable(indexError));
    }
    *indexBuilding = index == HistorySearchIndex::State::Building;
    return Check::Opened;
}

Check check(const QString &filePath, QString *why, bool *indexBuilding)
{
    const QString name = connectionName();
    Check result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        result = checkAndMigrate(db, filePath, why, indexBuilding);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

}

HistoryFile::Prepared HistoryFile::prepare(const QString &filePath)
{
    Prepared prepared;
    prepared.filePath = filePath;
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        prepared.error = QStringLiteral("Could not create the folder %1").arg(folder);
        return prepared;
    }

    QString why;
    Check result = check(filePath, &why, &prepared.searchIndexBuilding);
    if (result == Check::TooNew) {
        prepared.error = why;
        return prepared;
    }
    if (result == Check::Failed) {
        prepared.error = QStringLiteral("The history store %1 could not be opened (%2)").arg(filePath, why);
        return prepared;
    }
    if (result == Check::Damaged) {
        // Keep the user's history: the damaged file goes aside, never away. Nothing else has the
        // file open yet: the container and the index's build come after this.
        QString moveError;
        const QString aside = moveDamagedFileAside(filePath, sqliteSidecars, &moveError).value_or(QString());
        if (aside.isEmpty()) {
            prepared.error =
                QStringLiteral("The history store %1 could not be opened (%2) and could not be moved aside (%3)")
                    .arg(filePath, why, moveError);
            return prepared;
        }
        qCWarning(
            lcCore,
            "[Corvane] The history store %s could not be opened (%s); it was kept as %s and a new store was started.",
            qUtf8Printable(filePath), qUtf8Printable(why.simplified()), qUtf8Printable(aside));
        result = check(filePath, &why, &prepared.searchIndexBuilding);
        if (result != Check::Opened) {
            prepared.error =
                QStringLiteral("The history store %1 was moved aside to %2, but a new one could not be opened (%3)")
                    .arg(filePath, aside, why);
            return prepared;
        }
        prepared.movedAsidePath = aside;
    }
    prepared.ready = true;
    return prepared;
}
