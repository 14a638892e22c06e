#pragma once

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

// The history records a corvane run under home has stored, oldest first, each as the values of
// the asked columns; read-only, so the running app is not disturbed. Tests that use it link Qt6::Sql.
inline QList<QStringList> storedHistory(const QString &home, const QStringList &columns)
{
    QList<QStringList> records;
    const QString path = home + QStringLiteral("/data/com.dunvik.corvane/history.store");
    if (!QFile::exists(path))
        return records;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("storedHistory"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(
                QStringLiteral("SELECT %1 FROM history_record ORDER BY store_id").arg(columns.join(QLatin1Char(','))),
                db);
            while (query.next()) {
                QStringList record;
                for (int i = 0; i < columns.size(); ++i)
                    record << query.value(i).toString();
                records << record;
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("storedHistory"));
    return records;
}
