#include "BackendServer.h"

#include "BuildConfig.h"

#include "AgentActions.h"
#include "GenerateActions.h"
#include "ReplyProvider.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>


namespace {
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 504: return "Gateway Timeout";
    default: return "Error";
    }
}

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    const auto headers = request.headers();
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second.trimmed();
    }
    return QByteArray();
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

QByteArray httpChunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}
}

BackendServer::Exchange::Exchange(const QHttpServerRequest &request)
    : method(methodName(request.method()))
    // Kept percent-encoded: the path goes into the log, and a decoded one could forge lines there.
    , path(request.url().path(QUrl::FullyEncoded))
{
    timer.start();
}

BackendServer::BackendServer(ReplyProvider *provider, const QByteArray &signingKey, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_provider(provider)
    , m_verifier(signingKey)
    , m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
}

QByteArray BackendServer::signingKeyFromEnvironment()
{
    const QByteArray fromEnvironment = qgetenv("CORVANE_SIGNING_KEY");
    return fromEnvironment.isEmpty() ? QByteArrayLiteral(CORVANE_DEFAULT_SIGNING_KEY) : fromEnvironment;
}

QByteArray BackendServer::dataLine(const QString &text)
{
    const QJsonObject part{{QStringLiteral("text"), text}};
    const QJsonObject content{{QStringLiteral("parts"), QJsonArray{part}},
                              {QStringLiteral("role"), QStringLiteral("model")}};
    const QJsonObject candidate{{QStringLiteral("content"), content}};
    const QJsonObject event{{QStringLiteral("candidates"), QJsonArray{candidate}}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\r\n\r\n";
}

bool BackendServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Exchange exchange(request);

    // --- The assistant's agent call: its own body limit and event stream, same signature check. ---
    if (exchange.path == QLatin1String("/api/agent/messages") && m_agent) {
        const QByteArray body = request.body();
        const auto verdict = [&] {
            return m_verifier.verify(header(request, "X-Timestamp"), header(request, "X-Nonce"),
                                     header(request, "X-Signature"), body, m_clock());
        };
        if (request.method() != QHttpServerRequest::Method::Post)
            respondError(socket, 405, QStringLiteral("method not allowed"), exchange);
        else if (body.size() > AgentActions::MaxBodySize)
            respondError(socket, 413, QStringLiteral("body too large"), exchange);
        else if (const RequestVerifier::Result result = verdict(); result != RequestVerifier::Result::Accepted)
            respondError(socket, 401, RequestVerifier::reason(result), exchange);
        else
            AgentActions::serve(m_agent->start(body), socket);
        return true;
    }
    // --- end of the agent call ---

    const bool generate = exchange.path == QLatin1String("/api/generate");
    const bool installs = exchange.path == QLatin1String("/api/installs");
    if (!generate && !installs) {
        respondError(socket, 404, QStringLiteral("not found"), exchange);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Post) {
        respondError(socket, 405, QStringLiteral("method not allowed"), exchange);
        return true;
    }
    const QByteArray body = request.body();
    if (body.size() > MaxBodySize) {
        respondError(socket, 413, QStringLiteral("body too large"), exchange);
        return true;
    }

    const RequestVerifier::Result verdict =
        m_verifier.verify(header(request, "X-Timestamp"), header(request, "X-Nonce"), header(request, "X-Signature"),
                          body, m_clock());
    if (verdict != RequestVerifier::Result::Accepted) {
        respondError(socket, 401, RequestVerifier::reason(verdict), exchange);
        return true;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        respondError(socket, 400, QStringLiteral("body is not a JSON object"), exchange);
        return true;
    }
    const QJsonObject payload = document.object();

    if (installs) {
        if (!payload.value(QLatin1String("install_id")).isString()) {
            respondError(socket, 400, QStringLiteral("missing install_id"), exchange);
            return true;
        }
        respond(socket, 200, QJsonObject{{QStringLiteral("ok"), true}}, exchange);
        return true;
    }

    // Only a known action goes into the log: the field is the client's text.
    const QString action = payload.value(QLatin1String("action")).toString();
    if (GenerateActions::knownActions().contains(action))
        exchange.action = action;
    if (const std::optional<QString> problem = GenerateActions::validate(payload)) {
        respondError(socket, 400, *problem, exchange);
        return true;
    }
    streamGenerate(socket, payload, exchange);
    return true;
}

void BackendServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const Exchange exchange(request);
    respondError(socket, 404, QStringLiteral("not found"), exchange);
}

void BackendServer::respond(QTcpSocket *socket, int status, const QJsonObject &body, const Exchange &exchange)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    response += "Content-Type: application/json\r\n";
    response += "Content-Length: " + QByteArray::number(json.size()) + "\r\n";
    if (status == 413)
        response += "Connection: close\r\n";
    response += "\r\n" + json;
    socket->write(response);
    if (status == 413)
        socket->disconnectFromHost();
    log(exchange, status);
}

void BackendServer::respondError(QTcpSocket *socket, int status, const QString &message, const Exchange &exchange)
{
    respond(socket, status, QJsonObject{{QStringLiteral("error"), message}}, exchange);
}

void BackendServer::streamGenerate(QTcpSocket *socket, const QJsonObject &payload, Exchange exchange)
{
    ReplyStream *stream = m_provider->start(exchange.action, payload);
    QPointer<QTcpSocket> peer(socket);
    auto headersSent = std::make_shared<bool>(false);

    // The peer leaving ends the work upstream too.
    connect(socket, &QTcpSocket::disconnected, stream, [stream, exchange] {
        if (stream->property("corvaneDone").toBool())
            return;
        stream->setProperty("corvaneDone", true);
        stream->cancel();
        stream->deleteLater();
        log(exchange, 200, QStringLiteral("peer disconnected"));
    });
    connect(stream, &ReplyStream::started, this, [peer, headersSent] {
        if (!peer)
            return;
        *headersSent = true;
        peer->write("HTTP/1.1 200 OK\r\n"
                    "Content-Type: text/event-stream\r\n"
                    "Cache-Control: no-cache\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n");
    });
    connect(stream, &ReplyStream::chunk, this, [peer, headersSent](const QString &text) {
        if (peer && *headersSent)
            peer->write(httpChunk(dataLine(text)));
    });
    connect(stream, &ReplyStream::finished, this, [peer, stream, headersSent, exchange] {
        stream->setProperty("corvaneDone", true);
        stream->deleteLater();
        if (peer && *headersSent)
            peer->write("0\r\n\r\n");
        log(exchange, 200);
    });
    connect(stream, &ReplyStream::failed, this,
            [this, peer, stream, headersSent, exchange](int status, const QString &message) {
                stream->setProperty("corvaneDone", true);
                stream->deleteLater();
                if (!peer)
                    return;
                if (!*headersSent) {
                    respondError(peer, status, message, exchange);
                    return;
                }
                // Too late for a status: cut the transfer so the client cannot take the part for the whole.
                log(exchange, 200, QStringLiteral("stream cut: ") + message);
                peer->abort();
            });
}

void BackendServer::log(const Exchange &exchange, int status, const QString &note)
{
    QString line = QStringLiteral("[Backend] ") + QString::fromLatin1(exchange.method) + QLatin1Char(' ') + exchange.path;
    if (!exchange.action.isEmpty())
        line += QStringLiteral(" action=") + exchange.action;
    line += QStringLiteral(" status=") + QString::number(status) + QStringLiteral(" duration=")
        + QString::number(exchange.timer.elapsed()) + QStringLiteral("ms");
    if (!note.isEmpty())
        line += QStringLiteral(" (") + note + QLatin1Char(')');
    qInfo().noquote() << line;
}
