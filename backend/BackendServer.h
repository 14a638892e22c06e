#pragma once

#include "BufferBudget.h"
#include "ClientShares.h"
#include "HttpLimits.h"
#include "RateLimiter.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <memory>

class AgentConversations;
class AgentProviderFactory;
class ConnectionWorker;
class QThread;
class ReplyProvider;
class RequestVerifier;

// The product backend: accepts connections up to a cap and spreads them over worker threads,
// each of which reads requests under the limits and answers them (see ApiRouter).
class BackendServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Options
    {
        HttpLimits limits;
        int workers = 0; // 0: connections are served in this object's own thread
        int maxConnections = 0; // 0: from the process's descriptor limit
        // The assistant's call, when set; both must outlive the server.
        const AgentProviderFactory *agentFactory = nullptr;
        AgentConversations *agentConversations = nullptr;
        // Proxies whose X-Forwarded-For is believed for the log.
        QList<QPair<QHostAddress, int>> trustedProxies;
        // Signed requests a second per client address (a burst of twice that); 0: no limit.
        double signedPerSecond = 0;
        // Shared with the providers that count in it; made from limits.bufferBudget when not given.
        std::shared_ptr<BufferBudget> budget;
    };

    // The provider and verifier must outlive the server and be usable from every worker.
    BackendServer(ReplyProvider *provider, RequestVerifier *verifier, const Options &options,
                  QObject *parent = nullptr);
    ~BackendServer() override;

    // The key of the build, or $CORVANE_SIGNING_KEY when set.
    static QByteArray signingKeyFromEnvironment();
    // Half the descriptors this process may open (each connection may need one upstream), less a reserve.
    static int defaultMaxConnections();

    int maxConnections() const { return m_maxConnections; }
    int openConnections() const { return m_open.load(); }
    const BufferBudget &budget() const { return *m_budget; }
    // What one client address may hold: connections, and bytes of the budget (0: no share).
    int connectionsPerAddress() const;
    qint64 budgetPerAddress() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void connectionEnded();
    static void refuse(qintptr descriptor);
    // Closes the connection that has waited longest without a complete head; false when none does.
    bool makeRoom();
    // The place of a new connection in the shares of its client; peer is set to its address.
    ClientShare shareOf(qintptr descriptor, QHostAddress *peer) const;
    void trimMemory();

    Options m_options;
    int m_maxConnections;
    std::atomic<int> m_open{0};
    // Connections without a complete head being closed to make room at the cap; they count as gone.
    std::atomic<int> m_evicting{0};
    std::atomic<bool> m_atCap{false};
    std::shared_ptr<BufferBudget> m_budget;
    QTimer m_budgetReport;
    std::unique_ptr<RateLimiter> m_limiter;
    // Freed memory goes back to the system once the connections have fallen well below their peak.
    std::atomic<int> m_peakSinceTrim{0};
    std::atomic<bool> m_trimPending{false};
    QTimer m_trimTimer;
    QList<ConnectionWorker *> m_workers;
    QList<QThread *> m_threads;
    qsizetype m_next = 0;
    std::unique_ptr<ClientShares> m_shares;
    QElapsedTimer m_shareWarned; // the last line about an address over its share of connections
    QElapsedTimer m_roomWarned; // the last line about connections closed to make room
};
