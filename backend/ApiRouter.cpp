#include "ApiRouter.h"

#include "AgentActions.h"

#include "GenerateActions.h"
#include "GenerateExchange.h"
#include "HttpConnection.h"
#include "ReplyProvider.h"
#include "RequestVerifier.h"

#include "platform/Clock.h"

#include <QJsonDocument>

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
    m_routes.insert("/api/installs", &ApiRouter::installs);
    m_routes.insert("/api/generate", &ApiRouter::generate);
}

void ApiRouter::respondError(HttpConnection *connection, int status, const QString &message, const RequestLog &log)
{
    log.write(status);
    connection->respond(status, "application/json", compact({{QStringLiteral("error"), message}}));
}

void ApiRouter::logRefusal(int status, const QString &reason, const QByteArray &method, const QByteArray &path)
{
    RequestLog(method, path).write(status, reason);
}

void ApiRouter::setAgent(const AgentProviderFactory *factory, AgentConversations *conversations)
{
    m_agentFactory = factory;
    m_agentConversations = conversations;
}

void ApiRouter::handle(HttpConnection *connection, const HttpRequest &request)
{
    RequestLog log(request.method, request.path());
    const bool agentCall = m_agentFactory && request.path() == HttpLimits().agentPath;
    const auto route = m_routes.constFind(request.path());
    if (route == m_routes.constEnd() && !agentCall) {
        respondError(connection, 404, QStringLiteral("not found"), log);
        return;
    }
    if (request.method != "POST") {
        log.write(405);
        connection->respond(405, "application/json", compact({{QStringLiteral("error"), QStringLiteral("method not allowed")}}),
                            {{"Allow", "POST"}});
        return;
    }
    const RequestVerifier::Result verdict =
        m_verifier->verify(request.header("X-Timestamp"), request.header("X-Nonce"), request.header("X-Signature"),
                           request.body, Clock::currentSecsSinceEpoch());
    if (verdict != RequestVerifier::Result::Accepted) {
        respondError(connection, RequestVerifier::status(verdict), RequestVerifier::reason(verdict), log);
        return;
    }
    if (agentCall) {
        agent(connection, request.body, log);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        respondError(connection, 400, QStringLiteral("body is not a JSON object"), log);
        return;
    }
    (this->**route)(connection, document.object(), log);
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
    new GenerateExchange(connection, m_provider->start(action, payload), log);
}

void ApiRouter::agent(HttpConnection *connection, const QByteArray &body, RequestLog &log)
{
    if (!m_agent)
        m_agent = new AgentActions(m_agentFactory->create(this), m_agentConversations, this);
    AgentActions::serve(m_agent->start(body), connection, log);
}
