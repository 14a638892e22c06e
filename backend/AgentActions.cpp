#include "AgentActions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {
bool isUuid(const QJsonValue &value)
{
    static const QRegularExpression uuid(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return value.isString() && uuid.match(value.toString()).hasMatch();
}

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 504: return "Gateway Timeout";
    default: return "Error";
    }
}

QByteArray httpChunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

void log(const QElapsedTimer &timer, int status, const QString &note = QString())
{
    QString line = QStringLiteral("[Backend] POST /api/agent/messages status=") + QString::number(status)
        + QStringLiteral(" duration=") + QString::number(timer.elapsed()) + QStringLiteral("ms");
    if (!note.isEmpty())
        line += QStringLiteral(" (") + note + QLatin1Char(')');
    qInfo().noquote() << line;
}
}

std::optional<AgentRequest> AgentRequest::parse(const QByteArray &body, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        fail(error, QStringLiteral("body is not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    AgentRequest request;
    if (!isUuid(object.value(QLatin1String("install_id"))) || !isUuid(object.value(QLatin1String("chat_id")))) {
        fail(error, QStringLiteral("install_id and chat_id must be UUIDs"));
        return std::nullopt;
    }
    request.installId = object.value(QLatin1String("install_id")).toString().toUpper();
    request.chatId = object.value(QLatin1String("chat_id")).toString().toUpper();

    const QJsonValue message = object.value(QLatin1String("message"));
    if (!message.isString() || message.toString().trimmed().isEmpty() || message.toString().size() > MaxMessageLength) {
        fail(error, QStringLiteral("message must be a non-empty text of reasonable length"));
        return std::nullopt;
    }
    request.message = message.toString();

    const QJsonValue token = object.value(QLatin1String("continuation_token"));
    if (token.isString())
        request.continuationToken = token.toString();
    else if (!token.isUndefined() && !token.isNull()) {
        fail(error, QStringLiteral("continuation_token must be a text"));
        return std::nullopt;
    }

    const QJsonValue context = object.value(QLatin1String("context"));
    if (context.isObject())
        request.context = context.toObject();
    else if (!context.isUndefined() && !context.isNull()) {
        fail(error, QStringLiteral("context must be an object"));
        return std::nullopt;
    }

    const QJsonValue images = object.value(QLatin1String("images"));
    if (!images.isUndefined() && !images.isNull()) {
        if (!images.isArray() || images.toArray().size() > MaxImages) {
            fail(error, QStringLiteral("images must be a list of at most %1").arg(MaxImages));
            return std::nullopt;
        }
        static const QStringList mimeTypes{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                           QStringLiteral("image/webp"), QStringLiteral("image/gif")};
        for (const QJsonValue &item : images.toArray()) {
            const QString mimeType = item.toObject().value(QLatin1String("mime_type")).toString();
            const QByteArray data = item.toObject().value(QLatin1String("data")).toString().toLatin1();
            const bool decodes = bool(QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors));
            if (!mimeTypes.contains(mimeType) || data.isEmpty() || !decodes) {
                fail(error, QStringLiteral("each image needs a known mime_type and base64 data"));
                return std::nullopt;
            }
            request.images.append(Image{mimeType, data});
        }
    }

    const QJsonValue webTools = object.value(QLatin1String("web_tools"));
    request.webTools = webTools.isBool() ? webTools.toBool() : true;
    const QString effort = object.value(QLatin1String("reasoning_effort")).toString(QStringLiteral("medium"));
    if (effort != QLatin1String("low") && effort != QLatin1String("medium")) {
        fail(error, QStringLiteral("reasoning_effort must be low or medium"));
        return std::nullopt;
    }
    request.reasoningEffort = effort;
    return request;
}

void AgentExchange::cancel()
{
    m_done = true;
    if (m_stream) {
        m_stream->cancel();
        m_stream->deleteLater();
    }
}

AgentActions::AgentActions(AgentProvider *provider, QObject *parent)
    : QObject(parent)
    , m_provider(provider)
{
}

QByteArray AgentActions::eventLine(const QJsonObject &event)
{
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

AgentExchange *AgentActions::start(const QByteArray &body)
{
    auto *exchange = new AgentExchange(this);
    QString problem;
    const std::optional<AgentRequest> request = AgentRequest::parse(body, &problem);
    if (!request) {
        QMetaObject::invokeMethod(exchange, [exchange, problem] { Q_EMIT exchange->refused(400, problem); },
                                  Qt::QueuedConnection);
        return exchange;
    }

    // An unknown or expired token starts the conversation afresh rather than failing the chat.
    QList<AgentMessage> history;
    if (request->continuationToken) {
        if (auto earlier = m_conversations.take(*request->continuationToken, request->installId, request->chatId,
                                                QDateTime::currentMSecsSinceEpoch()))
            history = *earlier;
    }

    AgentStream *stream = m_provider->start(*request, history);
    exchange->m_stream = stream;
    auto answer = std::make_shared<QString>();
    auto started = std::make_shared<bool>(false);
    auto end = [exchange, stream] {
        exchange->m_done = true;
        stream->deleteLater();
        Q_EMIT exchange->ended();
    };

    connect(stream, &AgentStream::started, exchange, [exchange, started] {
        if (exchange->m_done)
            return;
        *started = true;
        Q_EMIT exchange->started();
    });
    connect(stream, &AgentStream::text, exchange, [exchange, answer](const QString &piece) {
        if (exchange->m_done || piece.isEmpty())
            return;
        *answer += piece;
        Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("text"), piece}}));
    });
    connect(stream, &AgentStream::thought, exchange, [exchange](const QString &piece) {
        if (!exchange->m_done && !piece.isEmpty())
            Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("thought_summary"), piece}}));
    });
    connect(stream, &AgentStream::finished, exchange,
            [this, exchange, answer, end, history, request = *request](const AgentReplyEnd &replyEnd) mutable {
                if (exchange->m_done)
                    return;
                if (answer->trimmed().isEmpty()) {
                    Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("error"),
                                                                  QStringLiteral("The model returned no answer.")}}));
                    end();
                    return;
                }
                QString asked = request.message;
                if (!request.images.isEmpty())
                    asked += QStringLiteral("\n[%1 image(s) attached]").arg(request.images.size());
                history.append(AgentMessage{QStringLiteral("user"), asked});
                history.append(AgentMessage{QStringLiteral("assistant"), *answer});
                const QString token = m_conversations.store(request.installId, request.chatId, history,
                                                            QDateTime::currentMSecsSinceEpoch());
                Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("continuation_token"), token},
                                                             {QStringLiteral("sources"), replyEnd.sources},
                                                             {QStringLiteral("search_suggestions"), replyEnd.searchSuggestions},
                                                             {QStringLiteral("search_grounded"), replyEnd.searchGrounded}}));
                end();
            });
    connect(stream, &AgentStream::failed, exchange, [exchange, started, end](int status, const QString &message) {
        if (exchange->m_done)
            return;
        if (!*started) {
            exchange->m_done = true;
            Q_EMIT exchange->refused(status, message);
            return;
        }
        Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("error"), message}}));
        end();
    });
    return exchange;
}

void AgentActions::serve(AgentExchange *exchange, QTcpSocket *socket)
{
    QPointer<QTcpSocket> peer(socket);
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    auto headersSent = std::make_shared<bool>(false);

    connect(socket, &QTcpSocket::disconnected, exchange, [exchange, timer] {
        exchange->cancel();
        exchange->deleteLater();
        log(*timer, 200, QStringLiteral("peer disconnected"));
    });
    connect(exchange, &AgentExchange::refused, exchange, [exchange, peer, timer](int status, const QString &message) {
        exchange->deleteLater();
        log(*timer, status);
        if (!peer)
            return;
        const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
        peer->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                    + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size())
                    + "\r\n\r\n" + json);
    });
    connect(exchange, &AgentExchange::started, exchange, [peer, headersSent] {
        if (!peer)
            return;
        *headersSent = true;
        peer->write("HTTP/1.1 200 OK\r\n"
                    "Content-Type: text/event-stream\r\n"
                    "Cache-Control: no-cache\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n");
    });
    connect(exchange, &AgentExchange::event, exchange, [peer, headersSent](const QByteArray &line) {
        if (peer && *headersSent)
            peer->write(httpChunk(line));
    });
    connect(exchange, &AgentExchange::ended, exchange, [exchange, peer, headersSent, timer] {
        exchange->deleteLater();
        log(*timer, 200);
        if (peer && *headersSent)
            peer->write("0\r\n\r\n");
    });
}
