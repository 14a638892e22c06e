#include "BackendServer.h"

#include "BuildConfig.h"
#include "ConnectionWorker.h"
#include "HttpConnection.h"

#include <QDebug>
#include <QThread>

#include <malloc.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

BackendServer::BackendServer(ReplyProvider *provider, RequestVerifier *verifier, const Options &options,
                             QObject *parent)
    : QTcpServer(parent)
    , m_options(options)
    , m_maxConnections(options.maxConnections > 0 ? options.maxConnections : defaultMaxConnections())
    , m_budget(options.budget ? options.budget : std::make_shared<BufferBudget>(options.limits.bufferBudget))
{
    // A diagnostic line for tests and benchmarks: what the budget holds now and at most.
    const int reportMs = qEnvironmentVariableIntValue("CORVANE_BUDGET_REPORT_MS");
    if (reportMs > 0) {
        connect(&m_budgetReport, &QTimer::timeout, this, [this] {
            qInfo().noquote() << QStringLiteral("[Backend] buffer budget: %1 bytes held, at most %2 of %3")
                                     .arg(m_budget->used())
                                     .arg(m_budget->peak())
                                     .arg(m_budget->limit());
        });
        m_budgetReport.start(reportMs);
    }
    // The kernel queues a burst of connects until they are accepted, rather than resetting them.
    setListenBacklogSize(1024);
    m_trimTimer.setSingleShot(true);
    m_trimTimer.setInterval(1000);
    connect(&m_trimTimer, &QTimer::timeout, this, &BackendServer::trimMemory);
    if (options.signedPerSecond > 0)
        m_limiter = std::make_unique<RateLimiter>(options.signedPerSecond);
    const HttpLimits &limits = options.limits;
    const int connectionShare =
        limits.connectionsPerAddress >= 0 ? limits.connectionsPerAddress : qMax(8, m_maxConnections / 32);
    const qint64 budget = m_budget->limit();
    const qint64 byteShare = limits.budgetPerAddress >= 0 ? limits.budgetPerAddress
                                                          : qMin(budget, qMax(budget / 16, 3 * limits.maxAgentBody));
    m_shares = std::make_unique<ClientShares>(connectionShare, byteShare, options.trustedProxies);
    const int count = qMax(1, options.workers);
    for (int i = 0; i < count; ++i) {
        auto *worker = new ConnectionWorker(provider, verifier, options.limits, m_budget.get(), &m_evicting);
        if (options.agentFactory)
            worker->router().setAgent(options.agentFactory, options.agentConversations);
        worker->router().setTrustedProxies(options.trustedProxies);
        worker->router().setRateLimiter(m_limiter.get());
        connect(worker, &ConnectionWorker::connectionEnded, this, &BackendServer::connectionEnded,
                Qt::DirectConnection);
        if (options.workers > 0) {
            auto *thread = new QThread(this);
            worker->moveToThread(thread);
            connect(thread, &QThread::finished, worker, &QObject::deleteLater);
            thread->start();
            m_threads << thread;
        } else {
            worker->setParent(this);
        }
        m_workers << worker;
    }
}

BackendServer::~BackendServer()
{
    close();
    for (QThread *thread : std::as_const(m_threads)) {
        thread->quit();
        thread->wait();
    }
    // Workers of this thread go while the counter they report to is still here.
    if (m_threads.isEmpty())
        qDeleteAll(m_workers);
}

QByteArray BackendServer::signingKeyFromEnvironment()
{
    const QByteArray fromEnvironment = qgetenv("CORVANE_SIGNING_KEY");
    return fromEnvironment.isEmpty() ? QByteArrayLiteral(CORVANE_DEFAULT_SIGNING_KEY) : fromEnvironment;
}

int BackendServer::defaultMaxConnections()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    return int(qBound<rlim_t>(16, (limit.rlim_cur - 64) / 2, 100000));
}

void BackendServer::incomingConnection(qintptr descriptor)
{
    QHostAddress peer;
    const ClientShare share = shareOf(descriptor, &peer);
    // An address over its share is refused before it may close anyone else's connection.
    if (!share.tryAddConnection()) {
        // Once in a while, not for each connection of a client hammering at its share.
        if (!m_shareWarned.isValid() || m_shareWarned.elapsed() >= 10'000) {
            m_shareWarned.start();
            qWarning().noquote() << QStringLiteral("[Backend] client %1 holds its share of %2 connections: refusing "
                                                   "its new ones")
                                        .arg(peer.toString())
                                        .arg(m_shares->connections());
        }
        refuse(descriptor);
        return;
    }
    if (m_open.load() - m_evicting.load() >= m_maxConnections && !makeRoom()) {
        share.removeConnection();
        if (!m_atCap.exchange(true))
            qWarning().noquote() << QStringLiteral("[Backend] connection limit of %1 reached: refusing new connections")
                                        .arg(m_maxConnections);
        refuse(descriptor);
        return;
    }
    const int open = ++m_open;
    if (open > m_peakSinceTrim.load())
        m_peakSinceTrim = open;
    ConnectionWorker *worker = m_workers.at(m_next++ % m_workers.size());
    // Listed at once: a burst of connections that the workers have yet to take on can make room too.
    const WaitingHeads::Position accepted = worker->waitingHeads()->enterAccepted(descriptor);
    QMetaObject::invokeMethod(
        worker, [worker, descriptor, share, accepted] { worker->adopt(descriptor, share, accepted); },
        Qt::QueuedConnection);
}

void BackendServer::refuse(qintptr descriptor)
{
    const QByteArray refusal = "HTTP/1.1 503 Service Unavailable\r\n" + HttpConnection::dateField()
        + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(int(descriptor), refusal.constData(), size_t(refusal.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(int(descriptor));
}

bool BackendServer::makeRoom()
{
    // The connection that has waited longest without a complete head, over all workers: connections
    // that send their request at once are never the ones held out by those that do not.
    WaitingHeads *oldest = nullptr;
    qint64 oldestSince = -1;
    for (ConnectionWorker *worker : std::as_const(m_workers)) {
        WaitingHeads *waiting = worker->waitingHeads();
        const qint64 since = waiting ? waiting->oldestSince() : -1;
        if (since >= 0 && (oldestSince < 0 || since < oldestSince)) {
            oldest = waiting;
            oldestSince = since;
        }
    }
    if (!oldest || !oldest->evictOldest())
        return false;
    if (!m_roomWarned.isValid() || m_roomWarned.elapsed() >= 10'000) {
        m_roomWarned.start();
        qWarning().noquote() << QStringLiteral("[Backend] connection limit of %1 reached: closing the connections "
                                               "that have waited longest without a request to make room")
                                    .arg(m_maxConnections);
    }
    return true;
}

ClientShare BackendServer::shareOf(qintptr descriptor, QHostAddress *peer) const
{
    if (m_shares->connections() <= 0 && m_shares->bytes() <= 0)
        return {};
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return {};
    *peer = QHostAddress(reinterpret_cast<const sockaddr *>(&storage));
    if (peer->isNull())
        return {};
    // A trusted proxy's connections are not counted; each of its requests counts for the client it names.
    return ClientShare(m_shares.get(), ClientShares::keyOf(*peer), *peer, m_shares->isExempt(*peer));
}

int BackendServer::connectionsPerAddress() const
{
    return m_shares->connections();
}

qint64 BackendServer::budgetPerAddress() const
{
    return m_shares->bytes();
}

void BackendServer::connectionEnded()
{
    const int open = --m_open;
    // Some room before saying so, so that a client hammering at the limit does not flood the log.
    if (open <= m_maxConnections - qMax(1, m_maxConnections / 10) && m_atCap.exchange(false))
        qInfo().noquote() << QStringLiteral("[Backend] below the connection limit again: %1 open").arg(open);
    const int peak = m_peakSinceTrim.load();
    if (peak >= 32 && open * 2 <= peak && !m_trimPending.exchange(true))
        QMetaObject::invokeMethod(&m_trimTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void BackendServer::trimMemory()
{
    m_peakSinceTrim = m_open.load();
    m_trimPending = false;
    malloc_trim(0);
}
