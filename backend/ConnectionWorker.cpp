/*
 * Turns accepted descriptors into HttpConnection children and wires their signals: requests go to
 * the router, refusals to its log, and destruction gives the share back and emits
 * connectionEnded(). adopt() does not count the connection itself. The caller must have added it
 * to the share before.
 */
#include "ConnectionWorker.h"

#include "HttpConnection.h"

ConnectionWorker::ConnectionWorker(ReplyProvider *provider, RequestVerifier *verifier, const HttpLimits &limits,
                                   BufferBudget *budget, std::atomic<int> *evicting)
    : m_router(provider, verifier, this)
    , m_limits(limits)
    , m_budget(budget)
{
    if (evicting)
        m_waiting.emplace(evicting);
    m_router.setBudget(budget);
    m_router.setLimits(limits);
}

ConnectionWorker::~ConnectionWorker()
{
    // Connections leave the waiting list as they go: before it does.
    qDeleteAll(findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly));
}

void ConnectionWorker::adopt(qintptr descriptor, const ClientShare &share,
                             std::optional<WaitingHeads::Position> accepted)
{
    auto *connection = new HttpConnection(descriptor, m_limits, m_budget, this);
    connection->setShare(share);
    connect(connection, &HttpConnection::requestReceived, this,
            [this, connection](const HttpRequest &request) { m_router.handle(connection, request); });
    connect(connection, &HttpConnection::refused, this,
            [connection](int status, const QString &reason, const QByteArray &method, const QByteArray &path) {
                ApiRouter::logRefusal(status, reason, method, path, connection->peerAddress());
            });
    // The share is captured by value because the connection, already in its destructor, can no
    // longer be asked for it.
    connect(connection, &QObject::destroyed, this, [this, share] {
        share.removeConnection();
        Q_EMIT connectionEnded();
    });
    // This may evict the connection at once; its deletion is deferred, and the destroyed handler
    // above still gives the share back.
    if (m_waiting && accepted)
        connection->setWaitingHeads(&*m_waiting, descriptor, *accepted);
}
