#pragma once

#include "core/HistoryRecord.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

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

    ~HistoryContainer() override;

    // Opens the store, creating the file and its folder when missing. A damaged file (not a
    // database, or failing its integrity check) is kept beside it under a time-stamped name and
    // a fresh store is started. Nothing, and the reason in *error, when no store can be opened;
    // a store written by a newer version, locked by another process or unreadable for any other
    // reason is left as it is.
    static std::unique_ptr<HistoryContainer> open(const QString &filePath, QString *error = nullptr);

    QString filePath() const { return m_filePath; }
    // Where a damaged file was moved while opening; empty when the file opened cleanly.
    QString movedAsidePath() const { return m_movedAsidePath; }

    void insert(const HistoryRecord &record);
    qsizetype pendingCount() const { return m_pending.size(); }
    // Writes the pending records in one transaction. On failure nothing is written and the
    // records stay pending.
    bool save(QString *error = nullptr);
    // Drops the pending records after the first `keep`.
    void rollback(qsizetype keep = 0);

    // Saved records, newest first: at most `limit` of them when limit >= 0, and only those of
    // `type` when it is not empty. Nothing when the store cannot be read.
    std::optional<QList<HistoryRecord>> fetch(qsizetype limit = -1, const QString &type = QString(),
                                              QString *error = nullptr) const;
    std::optional<qint64> count(QString *error = nullptr) const;
    // The newest `limit` saved records (all when limit < 0), newest first, whose original text
    // or result text contains the query, both lower-cased. The query is taken as it is: not
    // trimmed, and "%", "_" and "\\" are plain characters. Nothing when the store cannot be read.
    std::optional<QList<HistoryRecord>> search(const QString &query, qsizetype limit = -1,
                                               QString *error = nullptr) const;
    bool remove(qint64 storeId, QString *error = nullptr);
    bool removeAll(QString *error = nullptr);

Q_SIGNALS:
    // Records were saved or deleted: lists that show the store query it again.
    void changed();

private:
    enum class OpenResult { Opened, Damaged, TooNew, Failed };

    explicit HistoryContainer(const QString &filePath);
    OpenResult openDatabase(QString *why);
    QSqlDatabase database() const;
    bool registerLowerFunction();
    bool makeSearchIndex();

    static std::optional<QList<HistoryRecord>> readRecords(QSqlQuery &query, QString *error);

    QString m_filePath;
    QString m_connectionName;
    QString m_movedAsidePath;
    QList<HistoryRecord> m_pending;
    // Whether the connection has the Unicode lower-casing that a search needs beyond ASCII.
    bool m_hasLower = false;
    // Whether the store has the trigram index of the searched texts.
    bool m_hasSearchIndex = false;
};
