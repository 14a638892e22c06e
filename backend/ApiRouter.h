#pragma once

#include "HttpLimits.h"
#include "HttpRequest.h"
#include "RequestLog.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>

class AgentActions;
class AgentConversations;
class AgentProviderFactory;
class BufferBudget;
class HttpConnection;
class RateLimiter;
class ReplyProvider;
class RequestVerifier;

// Answers the requests of the connections of one worker thread: every path is a signed POST
// whose JSON body goes to that path's handler once the signature holds.
class ApiRouter : public QObject
{
    Q_OBJECT
public:
    ApiRouter(ReplyProvider *provider, RequestVerifier *verifier, QObject *parent = nullptr);

    // Answers "/api/agent/messages" too, with a provider of this router's thread made on first use.
    void setAgent(const AgentProviderFactory *factory, AgentConversations *conversations);

    // Peers whose X-Forwarded-For names the client (a proxy in front of us); no one else's is believed.
    void setTrustedProxies(const QList<QPair<QHostAddress, int>> &subnets) { m_trustedProxies = subnets; }

    // Signed requests beyond the limiter's rate for their client get 429 before their nonce is kept.
    void setRateLimiter(RateLimiter *limiter) { m_limiter = limiter; }
    // What an agent call holds while it waits on the upstream is counted here.
    void setBudget(BufferBudget *budget) { m_budget = budget; }
    // Where big bodies' part of the budget ends.
    void setLimits(const HttpLimits &limits) { m_limits = limits; }

    void handle(HttpConnection *connection, const HttpRequest &request);
    static void logRefusal(int status, const QString &reason, const QByteArray &method, const QByteArray &path,
                           const QHostAddress &peer);

private:
    using Handler = void (ApiRouter::*)(HttpConnection *, const QJsonObject &, RequestLog &);

    void dispatch(HttpConnection *connection, const HttpRequest &request, bool agentCall, RequestLog &log);
    void installs(HttpConnection *connection, const QJsonObject &payload, RequestLog &log);
    void generate(HttpConnection *connection, const QJsonObject &payload, RequestLog &log);
    void agent(HttpConnection *connection, const HttpRequest &request, RequestLog &log);

    bool isTrustedProxy(const QHostAddress &address) const;
    QHostAddress clientAddress(const QHostAddress &peer, const HttpRequest &request) const;
    // Logs, once an address, that it sends X-Forwarded-For without being a trusted proxy.
    static void noteUntrustedForwarder(const QHostAddress &peer);
    static void respondError(HttpConnection *connection, int status, const QString &message, const RequestLog &log);

    ReplyProvider *m_provider;
    RequestVerifier *m_verifier;
    QHash<QByteArray, Handler> m_routes;
    const AgentProviderFactory *m_agentFactory = nullptr;
    AgentConversations *m_agentConversations = nullptr;
    AgentActions *m_agent = nullptr;
    QList<QPair<QHostAddress, int>> m_trustedProxies;
    RateLimiter *m_limiter = nullptr;
    BufferBudget *m_budget = nullptr;
    HttpLimits m_limits;
};
