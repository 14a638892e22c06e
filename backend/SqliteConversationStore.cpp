/*
 * Keeps conversations in a SQLite file as turns linked backwards by token. Database work is posted
 * to one worker thread that owns the connection, so calls run one after another in the order they
 * were posted; open() and the destructor wait for it, while find() and store() answer later from
 * that thread. find() follows the links from the newest turn. store() adds a turn, retires the one
 * it continues and has makeRoom() drop old turns, all in one transaction. Call open() first, since
 * it makes the tables and counts m_bytes.
 */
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

// Qt keeps connections in one list for the whole process, by name, so the random part stops two
// stores from sharing one.
SqliteConversationStore::SqliteConversationStore(const QString &path, qint64 maxAgeMs, qint64 maxBytes)
    : m_path(path)
    , m_maxAgeMs(maxAgeMs)
    , m_maxBytes(maxBytes)
    , m_connection(QStringLiteral("conversations-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_worker(new QObject)
{
    m_thread.setObjectName(QStringLiteral("conversations"));
    // Calls invoked on the worker run in m_thread. It has no parent, since an object with one
    // cannot be moved.
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

SqliteConversationStore::~SqliteConversationStore()
{
    // Runs behind the work already queued, so earlier finds and stores end before the members they
    // use go away. The connection is removed in the thread that made it, as Qt ties a connection
    // to its thread. Destroying the store from its own worker thread would block forever here.
    QMetaObject::invokeMethod(
        m_worker, [this] { QSqlDatabase::removeDatabase(m_connection); }, Qt::BlockingQueuedConnection);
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
    // Returns an empty string on success. The call blocks until the lambda has run, which is why
    // it may write to a local variable by reference.
    QMetaObject::invokeMethod(
        m_worker,
        [this, &problem] {
            // SQLite creates a missing file but not a missing folder. An existing folder counts as
            // success.
            if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
                problem = QStringLiteral("cannot create the folder of ") + m_path;
                return;
            }
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            db.setDatabaseName(m_path);
            // A lock held by another connection is waited for up to 2000 ms before a statement
            // fails.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
            if (!db.open()) {
                problem = db.lastError().text();
                return;
            }
            QSqlQuery query(db);
            // Both statements can be repeated at each start. A new file also gets the table in its
            // oldest form and then goes through the upgrade below; adding the newer columns here
            // would make its ALTER statements fail on a duplicate column.
            const QStringList setup{
                QStringLiteral("PRAGMA journal_mode=WAL"),
                QStringLiteral("CREATE TABLE IF NOT EXISTS conversations (token TEXT PRIMARY KEY, install_id TEXT NOT "
                               "NULL, chat_id TEXT NOT NULL, messages TEXT NOT NULL, stored_ms INTEGER NOT NULL)"),
            };
            for (const QString &statement : setup) {
                if (!query.exec(statement)) {
                    problem = query.lastError().text();
                    return;
                }
            }
            // Version 1: a row is one turn, linked to the turn it continued; when a turn was last
            // used is kept in a small table of its own, since updating a row rewrites all its text.
            // A row of before holds a whole conversation, which is a turn without a link.
            if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
                problem = query.lastError().text();
                return;
            }
            // SQLite gives a new file user_version 0, so new and old files take the same path.
            if (query.value(0).toInt() < 1) {
                // length() counts characters for text and bytes for a blob, hence the cast: 1000
                // bytes of messages are counted as 1160. The old storing time becomes the first
                // time of use, so existing rows age from when they were stored.
                const QStringList upgrade{
                    QStringLiteral("ALTER TABLE conversations ADD COLUMN parent TEXT"),
                    QStringLiteral("ALTER TABLE conversations ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0"),
                    QStringLiteral("ALTER TABLE conversations ADD COLUMN retired INTEGER NOT NULL DEFAULT 0"),
                    QStringLiteral("UPDATE conversations SET bytes = length(CAST(messages AS BLOB)) + 160"),
                    QStringLiteral(
                        "CREATE TABLE turn_use (token TEXT PRIMARY KEY, used_ms INTEGER NOT NULL) WITHOUT ROWID"),
                    QStringLiteral("CREATE INDEX turn_use_used ON turn_use (used_ms)"),
                    QStringLiteral("INSERT INTO turn_use SELECT token, stored_ms FROM conversations"),
                    QStringLiteral("DROP INDEX IF EXISTS conversations_stored"),
                    QStringLiteral("PRAGMA user_version = 1"),
                };
                // SQLite undoes table changes and user_version along with the rest, so a failed
                // upgrade leaves the file as it was and the next open() can start again.
                if (!db.transaction()) {
                    problem = db.lastError().text();
                    return;
                }
                for (const QString &statement : upgrade) {
                    if (!query.exec(statement)) {
                        problem = query.lastError().text();
                        db.rollback();
                        return;
                    }
                }
                if (!db.commit()) {
                    problem = db.lastError().text();
                    db.rollback();
                    return;
                }
            }
            if (!query.exec(QStringLiteral("SELECT total(bytes) FROM conversations")) || !query.next()) {
                problem = query.lastError().text();
                return;
            }
            m_bytes = qint64(query.value(0).toDouble());
        },
        Qt::BlockingQueuedConnection);
    return problem;
}

void SqliteConversationStore::find(AgentConversationCall *call, const QString &token, const QString &installId,
                                   const QString &chatId)
{
    // The arguments are copied into the lambda, but call is only a pointer and must stay alive
    // until it is answered on the worker thread.
    QMetaObject::invokeMethod(m_worker, [this, call, token, installId, chatId] {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        // A turn past its age is treated as gone even while its row is still in the file, because
        // rows are deleted only when something is stored.
        query.prepare(
            QStringLiteral("SELECT c.install_id, c.chat_id, c.messages, c.parent, c.retired FROM conversations c "
                           "JOIN turn_use u ON u.token = c.token WHERE c.token = ? AND u.used_ms >= ?"));
        const qint64 oldestMs = QDateTime::currentMSecsSinceEpoch() - m_maxAgeMs;
        Gathering gathered = gathering();
        QString next = token;
        // Goes from the newest turn to the oldest. The limit also ends the walk if links should
        // ever form a circle.
        for (int turns = 0; turns < maxTurns() && !next.isEmpty(); ++turns) {
            query.bindValue(0, next);
            query.bindValue(1, oldestMs);
            if (!query.exec()) {
                logProblem(QStringLiteral("cannot read"), query.lastError());
                call->answer(AgentConversationCall::Outcome::Unavailable);
                return;
            }
            // A token is only good for the install and chat it was given to, and until a reply
            // continued it; an earlier turn that is gone or broken ends the conversation there.
            const bool found =
                query.next() && query.value(0).toString() == installId && query.value(1).toString() == chatId;
            const auto messages = found ? decodeMessages(query.value(2).toString().toUtf8()) : std::nullopt;
            // Only the turn asked for must be unretired; the earlier ones were retired by the
            // turns that continued them. In a chain A, B, C the token of C gives all three turns,
            // while that of B gives Missing.
            if (turns == 0 && (!messages || query.value(4).toInt() != 0)) {
                call->answer(AgentConversationCall::Outcome::Missing);
                return;
            }
            // What was gathered so far is still a usable answer, so trouble with an earlier turn
            // ends the walk without failing the call.
            if (!messages || !gathered.addTurn(*messages))
                break;
            next = query.value(3).toString();
            // Closes the finished read so that the prepared statement can be bound to the next
            // token.
            query.finish();
        }
        call->answer(AgentConversationCall::Outcome::Done, gathered.messages());
    });
}

void SqliteConversationStore::store(AgentConversationCall *call, const QString &previousToken, const QString &token,
                                    const QString &installId, const QString &chatId,
                                    const QList<AgentMessage> &messages, bool continues)
{
    QMetaObject::invokeMethod(m_worker, [this, call, previousToken, token, installId, chatId, messages, continues] {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        // Encoded once, so the text stored and the size counted for it come from the same bytes.
        const QByteArray json = encodeMessages(messages);
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO conversations (token, install_id, chat_id, messages, stored_ms, "
                                      "parent, bytes, retired) VALUES (?, ?, ?, ?, ?, ?, ?, 0)"));
        insert.addBindValue(token);
        insert.addBindValue(installId);
        insert.addBindValue(chatId);
        insert.addBindValue(QString::fromUtf8(json));
        insert.addBindValue(nowMs);
        // A turn that continues nothing stores NULL, which ends the walk in find() and in the
        // query further down.
        insert.addBindValue(continues ? previousToken : QString());
        insert.addBindValue(rowBytes(json));
        QSqlQuery use(db);
        use.prepare(QStringLiteral("INSERT INTO turn_use (token, used_ms) VALUES (?, ?)"));
        use.addBindValue(token);
        use.addBindValue(nowMs);
        // The install and chat must match too, so a token from elsewhere retires nothing. Changing
        // no row is no error, which lets a first turn without a previous token through.
        QSqlQuery retire(db);
        retire.prepare(QStringLiteral("UPDATE conversations SET retired = 1 WHERE token = ? AND install_id = ? AND "
                                      "chat_id = ? AND retired = 0"));
        retire.addBindValue(previousToken);
        retire.addBindValue(installId);
        retire.addBindValue(chatId);
        // The turns it continues stay as long as it does.
        QSqlQuery touch(db);
        // The walk starts at the previous token with depth 1 and stops at a turn without a link or
        // at maxTurns(). With a limit of 3, storing E after A, B, C, D renews D, C and B, while A
        // keeps its age. Those are the turns find() could still reach from D.
        touch.prepare(QStringLiteral(
            "WITH RECURSIVE chain(token, depth) AS (SELECT ?, 1 UNION ALL SELECT c.parent, chain.depth + 1 FROM "
            "conversations c JOIN chain ON c.token = chain.token WHERE c.parent IS NOT NULL AND c.parent != '' AND "
            "chain.depth < ?) UPDATE turn_use SET used_ms = ? WHERE token IN (SELECT token FROM chain)"));
        touch.addBindValue(continues ? previousToken : QString());
        touch.addBindValue(maxTurns());
        touch.addBindValue(nowMs);
        // The new turn and the end of the old token are kept together or not at all.
        qint64 bytes = -1;
        // Each step runs only if the one before succeeded. makeRoom() comes after the inserts and
        // the renewal, since it must see the new row and the fresh times, and a negative result
        // prevents the commit. m_bytes changes only after the commit, so it still fits the file
        // when everything is rolled back.
        if (db.transaction() && insert.exec() && use.exec() && retire.exec() && touch.exec()
            && (bytes = makeRoom(m_bytes + rowBytes(json), nowMs)) >= 0 && db.commit()) {
            m_bytes = bytes;
            call->answer(AgentConversationCall::Outcome::Done, {}, token);
            return;
        }
        // A failed begin or commit shows in the database's error, a failed statement in its own,
        // which is preferred. Both are read before the rollback.
        QSqlError error = db.lastError();
        for (const QSqlQuery *query : {&insert, &use, &retire, &touch}) {
            if (query->lastError().isValid()) {
                error = query->lastError();
                break;
            }
        }
        logProblem(QStringLiteral("cannot store"), error);
        db.rollback();
        call->answer(AgentConversationCall::Outcome::Unavailable);
    });
}

// Takes the total with the new row already counted and returns the total after deleting, or -1 on
// failure. It must run inside the transaction of store(), which commits or undoes its deletions.
qint64 SqliteConversationStore::makeRoom(qint64 bytes, qint64 nowMs)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery expired(db);
    expired.prepare(QStringLiteral("SELECT total(c.bytes) FROM conversations c JOIN turn_use u ON u.token = c.token "
                                   "WHERE u.used_ms < ?"));
    // With a maximum age of 1000 and the clock at 5000, turns used before 4000 go; one used at
    // 4000 stays, as find() still accepts it.
    expired.addBindValue(nowMs - m_maxAgeMs);
    if (!expired.exec() || !expired.next()) {
        logProblem(QStringLiteral("cannot read"), expired.lastError());
        return -1;
    }
    // Summed before the deletion, since the sizes go with the rows.
    const qint64 expiredBytes = qint64(expired.value(0).toDouble());
    expired.finish();
    if (expiredBytes > 0) {
        QSqlQuery forget(db);
        // The conversations must go before their times of use: the inner query finds the expired
        // tokens in turn_use and would find none the other way round.
        forget.prepare(QStringLiteral("DELETE FROM conversations WHERE token IN (SELECT token FROM turn_use WHERE "
                                      "used_ms < ?)"));
        forget.addBindValue(nowMs - m_maxAgeMs);
        QSqlQuery forgetUse(db);
        forgetUse.prepare(QStringLiteral("DELETE FROM turn_use WHERE used_ms < ?"));
        forgetUse.addBindValue(nowMs - m_maxAgeMs);
        if (!forget.exec() || !forgetUse.exec()) {
            logProblem(QStringLiteral("cannot forget"),
                       forget.lastError().isValid() ? forget.lastError() : forgetUse.lastError());
            return -1;
        }
        bytes -= expiredBytes;
    }
    // Beyond the budget the least recently continued go, the later of equally old turns first (the
    // earlier may be what the later continue).
    QSqlQuery oldest(db);
    oldest.prepare(QStringLiteral("SELECT u.token, c.bytes FROM turn_use u JOIN conversations c ON c.token = u.token "
                                  "ORDER BY u.used_ms, c.rowid DESC LIMIT 256"));
    QSqlQuery forget(db);
    forget.prepare(QStringLiteral("DELETE FROM conversations WHERE token = ?"));
    QSqlQuery forgetUse(db);
    forgetUse.prepare(QStringLiteral("DELETE FROM turn_use WHERE token = ?"));
    // Over a budget of 1000, a total of 1500 with oldest turns of 300 each loses two of them and
    // ends at 900. If 256 turns are not enough, the next round reads the oldest of those left.
    while (bytes > m_maxBytes) {
        if (!oldest.exec()) {
            logProblem(QStringLiteral("cannot read"), oldest.lastError());
            return -1;
        }
        // Tokens are collected first and deleted once the read is closed, so the tables do not
        // change under an open query.
        QStringList tokens;
        qint64 freed = 0;
        while (bytes - freed > m_maxBytes && oldest.next()) {
            tokens << oldest.value(0).toString();
            freed += oldest.value(1).toLongLong();
        }
        oldest.finish();
        // No turn is left to delete although the count is still above the budget; without this
        // return the loop would never end.
        if (tokens.isEmpty())
            return qMax<qint64>(bytes, 0);
        for (const QString &token : std::as_const(tokens)) {
            forget.bindValue(0, token);
            forgetUse.bindValue(0, token);
            // Both rows of a turn go together, so neither table keeps a token the other has lost.
            if (!forget.exec() || !forgetUse.exec()) {
                logProblem(QStringLiteral("cannot forget"),
                           forget.lastError().isValid() ? forget.lastError() : forgetUse.lastError());
                return -1;
            }
        }
        bytes -= freed;
    }
    return bytes;
}
