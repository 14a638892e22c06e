/*
 * Runs history searches on a thread of their own, so that asking for one does not hold up the
 * caller. search() raises a shared counter and queues the worker's run() with the new number; the
 * worker answers by signals that return to the owner's thread, where an answer is passed on only
 * if its number still equals the counter. The counter is the one value both threads touch, and
 * raising it is all that cancelling takes.
 */
#include "core/HistorySearch.h"
#include "core/CoreLog.h"

#include "core/HistoryContainer.h"
#include "core/HistoryMatch.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>

// Lives on the search's thread with its connection; answers come back as queued signals.
class HistorySearchWorker : public QObject
{
    Q_OBJECT

public:
    explicit HistorySearchWorker(std::shared_ptr<std::atomic<quint64>> newest)
        : m_newest(std::move(newest))
    {
    }
    ~HistorySearchWorker() override { close(); }

    // The number is compared once, before any work. A search that is already reading the store
    // runs to its end, and the owner drops its answer if a newer request has come by then.
    void run(quint64 request, const QString &filePath, const QString &query, qsizetype limit)
    {
        // Typed over already: the next request is waiting behind this one.
        if (request != m_newest->load())
            return;
        QString error;
        if (!open(filePath, &error)) {
            Q_EMIT failed(request, query, error);
            return;
        }
        const std::optional<QList<HistoryRecord>> records =
            HistoryContainer::search(QSqlDatabase::database(m_connectionName, false), query, limit, &error);
        if (records)
            Q_EMIT found(request, query, *records);
        else
            Q_EMIT failed(request, query, error);
    }

Q_SIGNALS:
    void found(quint64 request, const QString &query, const QList<HistoryRecord> &records);
    void failed(quint64 request, const QString &query, const QString &error);

private:
    // Keeps one connection while the path stays the same; another path closes the old one first. A
    // failed open ends with an empty name, so the next request tries afresh.
    bool open(const QString &filePath, QString *error)
    {
        if (!m_connectionName.isEmpty() && filePath == m_filePath)
            return true;
        close();
        // Connection names are shared by the whole process, so two workers with the same name
        // would replace each other's connection.
        static std::atomic<int> next{0};
        m_connectionName = QStringLiteral("corvane-history-search-%1").arg(next++);
        m_filePath = filePath;
        bool opened = false;
        {
            // The block ends the life of this handle before close() runs, because removeDatabase()
            // wants no handle of the connection left in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
            db.setDatabaseName(filePath);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
            opened = db.open() && HistoryMatch::registerFunctions(db);
            // A database that is open at this point means that opening worked and registering the
            // functions did not.
            if (!opened)
                *error = db.isOpen() ? QStringLiteral("the search cannot fold case") : db.lastError().text().trimmed();
        }
        if (!opened)
            close();
        return opened;
    }

    void close()
    {
        if (m_connectionName.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(std::exchange(m_connectionName, QString()));
    }

    std::shared_ptr<std::atomic<quint64>> m_newest;
    QString m_connectionName;
    QString m_filePath;
};

HistorySearch::HistorySearch(QObject *parent)
    : QObject(parent)
    , m_newest(std::make_shared<std::atomic<quint64>>(0))
    , m_thread(std::make_unique<QThread>())
    , m_worker(new HistorySearchWorker(m_newest))
{
    m_thread->setObjectName(QStringLiteral("history search"));
    // The worker was made without a parent, since Qt does not move an object that has one.
    m_worker->moveToThread(m_thread.get());
    connect(m_worker, &HistorySearchWorker::found, this,
            [this](quint64 request, const QString &query, const QList<HistoryRecord> &records) {
                // An answer can be overtaken while it is queued: if request 1 is answered and
                // search() then raises the counter to 2, the answer to 1 arrives here, differs and
                // is dropped.
                if (request == m_newest->load())
                    Q_EMIT found(query, records);
            });
    connect(m_worker, &HistorySearchWorker::failed, this,
            [this](quint64 request, const QString &query, const QString &error) {
                if (request != m_newest->load())
                    return;
                qCWarning(lcCore, "[Corvane] The history search failed: %s", qUtf8Printable(error));
                Q_EMIT failed(query, error);
            });
    m_thread->start();
}

HistorySearch::~HistorySearch()
{
    cancel();
    // The connection is closed on the thread that used it.
    HistorySearchWorker *worker = m_worker;
    // Must come before quit(), as the thread's event loop has to be running to take the call.
    // Requests queued ahead of it return at once, because cancel() has raised the counter.
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void HistorySearch::search(const QString &filePath, const QString &query, qsizetype limit)
{
    const quint64 request = ++*m_newest;
    HistorySearchWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, request, filePath, query, limit] { worker->run(request, filePath, query, limit); },
        Qt::QueuedConnection);
}

void HistorySearch::cancel()
{
    ++*m_newest;
}

#include "HistorySearch.moc"
