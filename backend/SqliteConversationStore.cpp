#include "SqliteConversationStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>

namespace {
void logProblem(const QString &what, const QSqlError &error)
{
    std::fprintf(stderr, "[Backend] conversation store: %s: %s\n", qPrintable(what), qPrintable(error.text()));
}
}

SqliteConversationStore::SqliteConversationStore(const QString &path, qint64 maxAgeMs)
    : m_path(path)
    , m_maxAgeMs(maxAgeMs)
    , m_connection(QStringLiteral("conversations-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_worker(new QObject)
{
    m_thread.setObjectName(QStringLiteral("conversations"));
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

SqliteConversationStore::~SqliteConversationStore()
{
    QMetaObject::invokeMethod(m_worker, [this] { QSqlDatabase::removeDatabase(m_connection); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString SqliteConversationStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/corvane-backend/conversations.sqlite");
}

QString SqliteConversationStore::open()
{
    QString problem;
    QMetaObject::invokeMethod(
        m_worker,
        [this, &problem] {
            if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
                problem = QStringLiteral("cannot create the folder of ") + m_path;
                return;
            }
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            db.setDatabaseName(m_path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
            if (!db.open()) {
                problem = db.lastError().text();
                return;
            }
            QSqlQuery query(db);
            const QStringList setup{
                QStringLiteral("PRAGMA journal_mode=WAL"),
                QStringLiteral("CREATE TABLE IF NOT EXISTS conversations (token TEXT PRIMARY KEY, install_id TEXT NOT "
                               "NULL, chat_id TEXT NOT NULL, messages TEXT NOT NULL, stored_ms INTEGER NOT NULL)"),
                QStringLiteral("CREATE INDEX IF NOT EXISTS conversations_stored ON conversations (stored_ms)"),
            };
            for (const QString &statement : setup) {
                if (!query.exec(statement)) {
                    problem = query.lastError().text();
                    return;
                }
            }
        },
        Qt::BlockingQueuedConnection);
    return problem;
}

void SqliteConversationStore::find(AgentConversationCall *call, const QString &token, const QString &installId,
                                   const QString &chatId)
{
    QMetaObject::invokeMethod(m_worker, [this, call, token, installId, chatId] {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral("SELECT install_id, chat_id, messages FROM conversations WHERE token = ? AND "
                                     "stored_ms >= ?"));
        query.addBindValue(token);
        query.addBindValue(QDateTime::currentMSecsSinceEpoch() - m_maxAgeMs);
        if (!query.exec()) {
            logProblem(QStringLiteral("cannot read"), query.lastError());
            call->answer(AgentConversationCall::Outcome::Unavailable);
            return;
        }
        // A token is only good for the install and chat it was given to.
        if (!query.next() || query.value(0).toString() != installId || query.value(1).toString() != chatId) {
            call->answer(AgentConversationCall::Outcome::Missing);
            return;
        }
        const auto messages = decodeMessages(query.value(2).toString().toUtf8());
        if (!messages) {
            call->answer(AgentConversationCall::Outcome::Missing);
            return;
        }
        call->answer(AgentConversationCall::Outcome::Done, *messages);
    });
}

void SqliteConversationStore::store(AgentConversationCall *call, const QString &previousToken, const QString &token,
                                    const QString &installId, const QString &chatId,
                                    const QList<AgentMessage> &messages)
{
    QMetaObject::invokeMethod(m_worker, [this, call, previousToken, token, installId, chatId, messages] {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO conversations (token, install_id, chat_id, messages, stored_ms) "
                                      "VALUES (?, ?, ?, ?, ?)"));
        insert.addBindValue(token);
        insert.addBindValue(installId);
        insert.addBindValue(chatId);
        insert.addBindValue(QString::fromUtf8(encodeMessages(messages)));
        insert.addBindValue(nowMs);
        QSqlQuery forget(db);
        forget.prepare(QStringLiteral("DELETE FROM conversations WHERE (token = ? AND install_id = ? AND chat_id = ?) "
                                      "OR stored_ms < ?"));
        forget.addBindValue(previousToken);
        forget.addBindValue(installId);
        forget.addBindValue(chatId);
        forget.addBindValue(nowMs - m_maxAgeMs);
        // The new conversation and the end of the old one are kept together or not at all.
        if (!db.transaction() || !insert.exec() || !forget.exec() || !db.commit()) {
            logProblem(QStringLiteral("cannot store"), insert.lastError().isValid() ? insert.lastError()
                                                          : forget.lastError().isValid() ? forget.lastError()
                                                                                         : db.lastError());
            db.rollback();
            call->answer(AgentConversationCall::Outcome::Unavailable);
            return;
        }
        call->answer(AgentConversationCall::Outcome::Done, {}, token);
    });
}
