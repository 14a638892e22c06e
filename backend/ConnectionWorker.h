#pragma once

#include "ApiRouter.h"
#include "ClientShares.h"
#include "HttpLimits.h"

#include <QObject>

class BufferBudget;

// Owns the connections given to one thread and hands their requests to that thread's router.
class ConnectionWorker : public QObject
{
    Q_OBJECT
public:
    ConnectionWorker(ReplyProvider *provider, RequestVerifier *verifier, const HttpLimits &limits,
                     BufferBudget *budget = nullptr);

    ApiRouter &router() { return m_router; }

    // Called in the worker's thread. The connection's place in the shares is given back when it ends.
    void adopt(qintptr descriptor, const ClientShare &share = {});

Q_SIGNALS:
    // A connection has ended and its descriptor is closed. Emitted from the worker's thread.
    void connectionEnded();

private:
    ApiRouter m_router;
    HttpLimits m_limits;
    BufferBudget *m_budget;
};
