/*
 * Takes a received request through a fixed order of checks and hands it to the handler of its
 * path. handle() settles the client address, path, method, signature and rate, then claims the
 * nonce and returns while that claim is open; dispatch() runs from the claim's answer. The JSON
 * routes get a parsed object, while the agent call gets the whole request because it also needs
 * its budget share and body hold. A RequestLog travels along: refusals write it here, generate and
 * agent calls pass it on to their exchange. Limiter, budget and agent factory are optional, and a
 * null one switches its step off.
 */
#include "ApiRouter.h"

#include "AgentActions.h"
#include "BufferBudget.h"

#include "GenerateActions.h"
#include "GenerateExchange.h"
#include "HttpConnection.h"
#include "RateLimiter.h"
#include "ReplyProvider.h"
#include "RequestVerifier.h"

#include "platform/Clock.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSet>

#include <mutex>

namespace {
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
}

ApiRouter::ApiRouter(ReplyProvider *provider, RequestVerifier *verifier, QObject *parent)
    : QObject(parent)
    , m_provider(provider)
    , m_verifier(verifier)
{
    // Handlers in this table share one signature taking a parsed JSON object. The agent path is
    // absent because its handler takes the raw request; handle() recognises it separately.
    m_routes.insert("/api/installs", &ApiRouter::installs);
    m_routes.insert("/api/generate", &ApiRouter::generate);
}

void ApiRouter::respondError(HttpConnection *connection, int status, const QString &message, const RequestLog &log)
{
    log.write(status);
    connection->respond(status, "application/json", compact({{QStringLiteral("error"), message}}));
}

// Logs the peer address as it stands: no request headers are at hand here, so a client behind a
// proxy appears under the proxy's address.
void ApiRouter::logRefusal(int status, const QString &reason, const QByteArray &method, const QByteArray &path,
                           const QHostAddress &peer)
{
    RequestLog log(method, path);
    log.setClient(peer.toString());
    log.write(status, reason);
}

bool ApiRouter::isTrustedProxy(const QHostAddress &address) const
{
    for (const auto &subnet : m_trustedProxies) {
        if (address.isInSubnet(subnet))
            return true;
    }
    return false;
}

QHostAddress ApiRouter::clientAddress(const QHostAddress &peer, const HttpRequest &request) const
{
    // The warning does not change the outcome; the address is worked out from the same list of
    // proxies either way.
    const QByteArray forwardedFor = request.header("X-Forwarded-For");
    if (!forwardedFor.isEmpty() && !isTrustedProxy(peer))
        noteUntrustedForwarder(peer);
    return ClientShares::clientAddress(peer, forwardedFor, m_trustedProxies);
}

void ApiRouter::noteUntrustedForwarder(const QHostAddress &peer)
{
    // Once an address: a proxy we are not told to trust makes all its clients one client, which
    // the limits then hold back together. The lines are bounded, as is what is kept to know them.
    static std::mutex mutex;
    // Static, so the routers of all worker threads share one set, hence the mutex.
    static QSet<QHostAddress> noted;
    constexpr qsizetype MaxNoted = 1024;
    {
        const std::lock_guard lock(mutex);
        if (noted.size() > MaxNoted || noted.contains(peer))
            return;
        noted.insert(peer);
        // The set may grow one past the bound, which marks that the closing line was written.
        // Addresses 1 to 1024 are named; the 1025th is inserted, brings the size to 1025 and gets
        // this line instead; from then on the size test above returns at once.
        if (noted.size() > MaxNoted) {
            qWarning().noquote() << QStringLiteral("[Backend] more than %1 addresses sent X-Forwarded-For without "
                                                   "being a --trusted-proxy: no more are named")
                                        .arg(MaxNoted);
            return;
        }
    }
    qWarning().noquote() << QStringLiteral("[Backend] requests from %1 carry X-Forwarded-For, but it is not a "
                                           "--trusted-proxy: its clients count as one client of that address "
                                           "(limits, log)")
                                .arg(peer.toString());
}

void ApiRouter::setAgent(const AgentProviderFactory *factory, AgentConversations *conversations)
{
    // Without a factory the agent path gets a 404 like an unknown one. Set both before the first
    // agent call, since agent() builds m_agent from them once and keeps it.
    m_agentFactory = factory;
    m_agentConversations = conversations;
}

void ApiRouter::handle(HttpConnection *connection, const HttpRequest &request)
{
    RequestLog log(request.method, request.path());
    const QHostAddress client = clientAddress(connection->peerAddress(), request);
    log.setClient(client.toString());
    const bool agentCall = m_agentFactory && request.path() == HttpLimits().agentPath;
    const auto route = m_routes.constFind(request.path());
    if (route == m_routes.constEnd() && !agentCall) {
        respondError(connection, 404, QStringLiteral("not found"), log);
        return;
    }
    if (request.method != "POST") {
        log.write(405);
        connection->respond(405, "application/json",
                            compact({{QStringLiteral("error"), QStringLiteral("method not allowed")}}),
                            {{"Allow", "POST"}});
        return;
    }
    const QByteArray timestamp = request.header("X-Timestamp");
    const QByteArray nonce = request.header("X-Nonce");
    const qint64 now = Clock::currentSecsSinceEpoch();
    // The signature covers the raw body, so it is checked before any JSON is parsed.
    const RequestVerifier::Result verdict =
        m_verifier->checkSignature(timestamp, nonce, request.header("X-Signature"), request.body, now);
    if (verdict != RequestVerifier::Result::Accepted) {
        // The second argument is the client's clock offset in seconds: a timestamp of 1000 at time
        // 940 gives 60, a clock running ahead. A timestamp that is not a number counts as 0.
        respondError(connection, RequestVerifier::status(verdict),
                     m_verifier->reason(verdict, timestamp.toLongLong() - now), log);
        return;
    }
    // Before the nonce is kept: one client cannot fill the replay store for everyone.
    if (m_limiter && !m_limiter->allow(client, Clock::currentMSecsSinceEpoch())) {
        log.write(429);
        connection->respond(429, "application/json",
                            compact({{QStringLiteral("error"), QStringLiteral("too many requests, try again later")}}),
                            {{"Retry-After", "1"}});
        return;
    }
    // The store may answer later (Redis): the request waits with the connection, and goes with it.
    auto *check = new ReplayCheck(connection);
    // The caller's request may be gone when the answer comes, so a copy is kept. It sits behind a
    // shared pointer because the lambda's own captures are const and could not be emptied.
    auto held = std::make_shared<HttpRequest>(request);
    const ClientKey clientKey = ClientKey::of(client);
    connect(check, &ReplayCheck::answered, check,
            [this, connection, check, held, log, agentCall, clientKey](ReplayCheck::Claim claim) {
                check->deleteLater();
                // Takes the request out, so the lambda does not keep the body alive until the
                // deferred deletion of the check.
                const HttpRequest request = std::exchange(*held, HttpRequest());
                RequestLog requestLog = log;
                const RequestVerifier::Result verdict = RequestVerifier::fromClaim(claim);
                if (verdict != RequestVerifier::Result::Accepted) {
                    respondError(connection, RequestVerifier::status(verdict), m_verifier->reason(verdict), requestLog);
                    return;
                }
                // What is started for the request (an upstream call) counts in its client's shares.
                const ClientKey::Scope scope(clientKey);
                dispatch(connection, request, agentCall, requestLog);
            });
    // Covers a peer that leaves while the claim is open: 499 goes to the log alone, as no one is
    // left to answer. Once the check is answered, the log line belongs to the code above, and a
    // second one must not follow.
    connect(connection, &HttpConnection::closed, check, [check, log](const QString &reason) {
        if (!check->isAnswered())
            log.write(499, reason);
    });
    // Comes after both connects, so that even an answer given during this call reaches the lambda.
    m_verifier->claimLater(check, timestamp, nonce, now);
}

// Relies on handle() having found the path in m_routes whenever agentCall is false; otherwise the
// lookup would yield a null handler.
void ApiRouter::dispatch(HttpConnection *connection, const HttpRequest &request, bool agentCall, RequestLog &log)
{
    if (agentCall) {
        agent(connection, request, log);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // An empty body fails to parse, and a valid array such as [] is not an object; both get 400.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        respondError(connection, 400, QStringLiteral("body is not a JSON object"), log);
        return;
    }
    (this->*m_routes.value(request.path()))(connection, document.object(), log);
}

void ApiRouter::installs(HttpConnection *connection, const QJsonObject &payload, RequestLog &log)
{
    if (!payload.value(QLatin1String("install_id")).isString()) {
        respondError(connection, 400, QStringLiteral("missing install_id"), log);
        return;
    }
    log.write(200);
    connection->respond(200, "application/json", compact({{QStringLiteral("ok"), true}}));
}

void ApiRouter::generate(HttpConnection *connection, const QJsonObject &payload, RequestLog &log)
{
    // Only a known action goes into the log: the field is the client's text.
    const QString action = payload.value(QLatin1String("action")).toString();
    if (GenerateActions::knownActions().contains(action))
        log.setAction(action);
    if (const std::optional<QString> problem = GenerateActions::validate(payload)) {
        respondError(connection, 400, *problem, log);
        return;
    }
    // The reply is started only after validation passed. The router keeps no pointer to the
    // exchange and writes no log line itself on this path.
    new GenerateExchange(connection, m_provider->start(action, payload), log);
}

void ApiRouter::agent(HttpConnection *connection, const HttpRequest &request, RequestLog &log)
{
    // While it waits on the upstream a call keeps its body, what was parsed from it (the images)
    // and the upstream request made of it: about three times the body, counted until it ends.
    std::shared_ptr<void> parsed;
    if (m_budget && !request.body.isEmpty()) {
        // Two further copies on top of the body's own hold: a body of 10 MB reserves 20 MB more,
        // 30 MB in all. A refusal comes before anything is parsed or sent upstream.
        const qint64 copies = 2 * request.body.size();
        if (!request.share.tryReserve(m_budget, copies, m_limits.ceilingFor(request.body.size()))) {
            respondError(connection, 503, QStringLiteral("server busy, try again later"), log);
            return;
        }
        parsed = request.share.hold(m_budget, copies);
    }
    // Made on the first call, in the thread that runs this router, because the provider's network
    // and timer objects belong to that thread.
    if (!m_agent)
        m_agent = new AgentActions(m_agentFactory->create(this), m_agentConversations, this);
    AgentExchange *exchange = m_agent->start(request.body);
    // The slot does nothing; its captures keep both holds alive until the exchange is destroyed.
    // It is connected before serve(), so an exchange that ends early still releases them.
    connect(exchange, &QObject::destroyed, this, [body = request.bodyHold, parsed] {});
    AgentActions::serve(exchange, connection, log);
}
