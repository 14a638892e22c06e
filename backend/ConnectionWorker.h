#pragma once

#include "ApiRouter.h"
#include "ClientShares.h"
#include "HttpLimits.h"
#include "WaitingHeads.h"

#include <QObject>

#include <optional>

class BufferBudget;

// Owns the connections given to one thread and hands their requests to that thread's router.
class ConnectionWorker : public QObject
{
    Q_OBJECT
public:
    // evicting: the server's count of connections being closed to make room at its cap.
    ConnectionWorker(ReplyProvider *provider, RequestVerifier *verifier, const HttpLimits &limits,
                     BufferBudget *budget = nullptr, std::atomic<int> *evicting = nullptr);
    ~ConnectionWorker() override;

    ApiRouter &router() { return m_router; }
    // This worker's connections without a complete head; none are listed without a count of evictions.
    WaitingHeads *waitingHeads() { return m_waiting ? &*m_waiting : nullptr; }

    // Called in the worker's thread. The connection's place in the shares is given back when it
    // ends; accepted: its place among the waiting heads, given it by the acceptor.
    void adopt(qintptr descriptor, const ClientShare &share = {},
               std::optional<WaitingHeads::Position> accepted = std::nullopt);

Q_SIGNALS:
    // A connection has ended and its descriptor is closed. Emitted from the worker's thread.
    void connectionEnded();

private:
    ApiRouter m_router;
    HttpLimits m_limits;
    BufferBudget *m_budget;
    std::optional<WaitingHeads> m_waiting;
};
