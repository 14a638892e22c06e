/*
 * Turns a JSON request body into a streamed model answer and ties that answer to an HTTP
 * connection. The body is validated first, then the conversation behind its token is looked up,
 * then the provider streams, and the finished turn is stored before the final event carries the
 * new token. An exchange object stands between the provider's stream and the connection, and its
 * done flag silences late signals from either the store or the provider. All of this runs through
 * queued calls and signals, so callers have to connect to an exchange before they return to the
 * event loop.
 */
#include "AgentActions.h"

#include "ClientKey.h"

#include "HttpConnection.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {
// The anchors \A and \z make the whole string match; a $ at the end would also accept a trailing
// newline. Both letter cases pass, and parse() evens them out.
bool isUuid(const QJsonValue &value)
{
    static const QRegularExpression uuid(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return value.isString() && uuid.match(value.toString()).hasMatch();
}

// The error pointer is optional, so a caller that only needs to know whether parsing worked may
// pass null.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}
}

// Checks the fields one after another and stops at the first problem, so the error names one fault
// even if there are several. Keys that are not looked up here are ignored.
std::optional<AgentRequest> AgentRequest::parse(const QByteArray &body, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // An empty body is a parse error, and valid JSON with a list at the top level is refused as
    // well.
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
    // The store compares ids as exact strings. Upper case makes the same UUID match its
    // conversation however the client writes it.
    request.installId = object.value(QLatin1String("install_id")).toString().toUpper();
    request.chatId = object.value(QLatin1String("chat_id")).toString().toUpper();

    const QJsonValue message = object.value(QLatin1String("message"));
    // Trimming serves only the emptiness test. The length counts UTF-16 units of the untrimmed
    // text, and that untrimmed text is what gets passed on.
    if (!message.isString() || message.toString().trimmed().isEmpty() || message.toString().size() > MaxMessageLength) {
        fail(error, QStringLiteral("message must be a non-empty text of reasonable length"));
        return std::nullopt;
    }
    request.message = message.toString();

    // Absent and null both mean a new conversation. An empty string still counts as a token and
    // goes through the lookup.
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
        // The count is checked before any image is decoded, so an overlong list costs no decoding
        // work.
        if (!images.isArray() || images.toArray().size() > MaxImages) {
            fail(error, QStringLiteral("images must be a list of at most %1").arg(MaxImages));
            return std::nullopt;
        }
        static const QStringList mimeTypes{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                           QStringLiteral("image/webp"), QStringLiteral("image/gif")};
        for (const QJsonValue &item : images.toArray()) {
            const QString mimeType = item.toObject().value(QLatin1String("mime_type")).toString();
            // An item that is not an object gives empty strings here and fails the check below.
            // Characters outside Latin-1 become question marks, which the strict decoding rejects.
            const QByteArray data = item.toObject().value(QLatin1String("data")).toString().toLatin1();
            // Decoding is only a test. The request keeps the base64 text, not the decoded bytes.
            const bool decodes = bool(QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors));
            if (!mimeTypes.contains(mimeType) || data.isEmpty() || !decodes) {
                fail(error, QStringLiteral("each image needs a known mime_type and base64 data"));
                return std::nullopt;
            }
            request.images.append(Image{mimeType, data});
        }
    }

    const QJsonValue webTools = object.value(QLatin1String("web_tools"));
    // Anything but a boolean, such as the text "false", leaves the web tools on.
    request.webTools = webTools.isBool() ? webTools.toBool() : true;
    // The default also replaces values that are not strings: a number gives medium, while the text
    // "high" is refused.
    const QString effort = object.value(QLatin1String("reasoning_effort")).toString(QStringLiteral("medium"));
    if (effort != QLatin1String("low") && effort != QLatin1String("medium")) {
        fail(error, QStringLiteral("reasoning_effort must be low or medium"));
        return std::nullopt;
    }
    request.reasoningEffort = effort;
    return request;
}

// Does nothing before the provider's stream exists, as during the store lookup, or after the
// exchange is done.
void AgentExchange::setPaused(bool paused)
{
    if (!m_done && m_stream)
        m_stream->setPaused(paused);
}

void AgentExchange::cancel()
{
    // Set before the stream is cancelled, so that a signal it emits while stopping finds the
    // exchange done and is dropped. If the store is still looking up the conversation, this flag
    // alone keeps the provider from being started.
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

AgentActions::AgentActions(AgentProvider *provider, AgentConversations *shared, QObject *parent)
    : QObject(parent)
    , m_provider(provider)
    , m_shared(shared)
{
}

// JSON escapes line breaks inside strings, so an event cannot spill over its data line, and the
// blank line ends it. A text "hi" becomes data: {"text":"hi"} and an empty line.
QByteArray AgentActions::eventLine(const QJsonObject &event)
{
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// Returns an exchange in every case, also for a bad body, so the caller handles failures through
// the refused signal alone.
AgentExchange *AgentActions::start(const QByteArray &body)
{
    auto *exchange = new AgentExchange(this);
    QString problem;
    const std::optional<AgentRequest> request = AgentRequest::parse(body, &problem);
    if (!request) {
        // Queued so that the caller can connect to the exchange first. With the exchange as
        // context, the call is dropped if the exchange is deleted before it runs.
        QMetaObject::invokeMethod(
            exchange, [exchange, problem] { Q_EMIT exchange->refused(400, problem); }, Qt::QueuedConnection);
        return exchange;
    }

    // An unknown or expired token starts the conversation afresh rather than failing the chat; a
    // store that cannot be asked refuses the question, so no chat loses its memory unnoticed.
    if (!request->continuationToken) {
        answer(exchange, *request, {}, false);
        return exchange;
    }
    AgentConversationCall *call =
        conversations().find(*request->continuationToken, request->installId, request->chatId);
    // The upstream call starts once the store answers: it counts for the client that asked.
    const ClientKey *asking = ClientKey::current();
    // Connecting after find() is in time because the call delivers its answer through the event
    // loop. Request and client are captured as copies, since the locals here are gone by then.
    connect(call, &AgentConversationCall::answered, exchange,
            [this, exchange, request = *request, client = asking ? std::optional(*asking) : std::nullopt](
                AgentConversationCall::Outcome outcome, const QList<AgentMessage> &messages) {
                // The client may have left while the store was working.
                if (exchange->m_done)
                    return;
                // Declared outside the if so that the scope lasts through answer() below, where
                // the provider is started.
                std::optional<ClientKey::Scope> scope;
                if (client)
                    scope.emplace(*client);
                if (outcome == AgentConversationCall::Outcome::Unavailable) {
                    exchange->m_done = true;
                    Q_EMIT exchange->refused(503,
                                             QStringLiteral("The conversation store is unavailable. Try again later."));
                    return;
                }
                // For a missing conversation the history is empty and continued is false, so the
                // turn is later stored without a link to the old token.
                answer(exchange, request, messages, outcome == AgentConversationCall::Outcome::Done);
            });
    return exchange;
}

void AgentActions::answer(AgentExchange *exchange, const AgentRequest &request, const QList<AgentMessage> &history,
                          bool continued)
{
    // The handlers are connected after this returns, so a provider has to emit its signals later
    // and not from within start().
    AgentStream *stream = m_provider->start(request, history);
    exchange->m_stream = stream;
    // Shared by handlers that run after this function has returned: the text collected so far, and
    // whether the client has already been promised a stream.
    auto answer = std::make_shared<QString>();
    auto started = std::make_shared<bool>(false);
    // The common way out once streaming is over. The flag is set before ended is emitted, so
    // whatever the stream still sends is ignored.
    auto end = [exchange, stream](const QString &failure) {
        exchange->m_done = true;
        stream->deleteLater();
        Q_EMIT exchange->ended(failure);
    };
    // Past this the reply could not be kept in its conversation anyway, and it is held here.
    const qsizetype maxAnswer = conversations().limits().maxCharacters;

    connect(stream, &AgentStream::started, exchange, [exchange, started] {
        if (exchange->m_done)
            return;
        *started = true;
        Q_EMIT exchange->started();
    });
    connect(stream, &AgentStream::text, exchange, [exchange, answer, end, stream, maxAnswer](const QString &piece) {
        if (exchange->m_done || piece.isEmpty())
            return;
        // Tested before the piece is added or sent, so the collected answer stays within the
        // limit. With a limit of 100000 and 99990 characters held, a piece of 20 stops the stream
        // and is not forwarded.
        if (answer->size() + piece.size() > maxAnswer) {
            stream->cancel();
            const QString message = QStringLiteral("The answer was longer than %1 characters.").arg(maxAnswer);
            Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("error"), message}}));
            end(message);
            return;
        }
        *answer += piece;
        Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("text"), piece}}));
    });
    // Thoughts are passed to the client but not added to the answer, so they neither count towards
    // the limit nor enter the stored conversation.
    connect(stream, &AgentStream::thought, exchange, [exchange](const QString &piece) {
        if (!exchange->m_done && !piece.isEmpty())
            Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("thought_summary"), piece}}));
    });
    connect(
        stream, &AgentStream::finished, exchange,
        [this, exchange, answer, end, continued, request](const AgentReplyEnd &replyEnd) mutable {
            // The exchange is not marked done while the store works, so a cancel during that time
            // still takes effect and the token is then not announced.
            if (exchange->m_done)
                return;
            // Nothing is stored for an empty answer, so the token the client already holds stays
            // valid for another try.
            if (answer->trimmed().isEmpty()) {
                const QString message = QStringLiteral("The model returned no answer.");
                Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("error"), message}}));
                end(message);
                return;
            }
            // Image data is not stored. A later turn only sees a note with the number of images
            // after the message.
            QString asked = request.message;
            if (!request.images.isEmpty())
                asked += QStringLiteral("\n[%1 image(s) attached]").arg(request.images.size());
            // Only this turn is stored: the history before it stays where it is.
            const QList<AgentMessage> turn{AgentMessage{QStringLiteral("user"), asked},
                                           AgentMessage{QStringLiteral("assistant"), *answer}};
            // The reply ends only once its conversation is kept: until then the earlier token
            // is the one that works.
            AgentConversationCall *call =
                conversations().store(continued ? request.continuationToken.value_or(QString()) : QString(),
                                      request.installId, request.chatId, turn);
            connect(
                call, &AgentConversationCall::answered, exchange,
                [exchange, end, replyEnd](AgentConversationCall::Outcome outcome, const QList<AgentMessage> &,
                                          const QString &token) {
                    if (exchange->m_done)
                        return;
                    if (outcome != AgentConversationCall::Outcome::Done) {
                        Q_EMIT exchange->event(eventLine(QJsonObject{
                            {QStringLiteral("error"),
                             QStringLiteral("This reply couldn’t be kept in the conversation. Please try again.")}}));
                        end(QStringLiteral("conversation store unavailable"));
                        return;
                    }
                    Q_EMIT exchange->event(
                        eventLine(QJsonObject{{QStringLiteral("continuation_token"), token},
                                              {QStringLiteral("sources"), replyEnd.sources},
                                              {QStringLiteral("search_suggestions"), replyEnd.searchSuggestions},
                                              {QStringLiteral("search_grounded"), replyEnd.searchGrounded}}));
                    end(QString());
                });
        });
    connect(stream, &AgentStream::failed, exchange, [exchange, started, end](int status, const QString &message) {
        if (exchange->m_done)
            return;
        // Nothing has been sent yet, so the failure can still become an HTTP status. Once the
        // stream has started, only an error event can report it.
        if (!*started) {
            exchange->m_done = true;
            Q_EMIT exchange->refused(status, message);
            return;
        }
        Q_EMIT exchange->event(eventLine(QJsonObject{{QStringLiteral("error"), message}}));
        end(message);
    });
}

// Has to be called before control returns to the event loop after start(), or a queued refusal
// would find no handler.
void AgentActions::serve(AgentExchange *exchange, HttpConnection *connection, const RequestLog &log)
{
    auto begun = std::make_shared<bool>(false);
    // The exchange lives no longer than the connection that waits for it.
    exchange->setParent(connection);
    // Before the stream began no status was sent, which is logged as 499; afterwards the 200 is
    // already out. Cancelling comes first so that the provider stops at once and not when the
    // exchange is destroyed.
    connect(connection, &HttpConnection::closed, exchange, [exchange, log, begun](const QString &reason) {
        exchange->cancel();
        exchange->deleteLater();
        log.write(*begun ? 200 : 499, reason);
    });
    connect(connection, &HttpConnection::drained, exchange, [exchange] { exchange->setPaused(false); });
    connect(exchange, &AgentExchange::refused, connection,
            [exchange, connection, log](int status, const QString &message) {
                exchange->deleteLater();
                log.write(status);
                connection->respond(
                    status, "application/json",
                    QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact));
            });
    // The response header goes out here, so started has to come before the first event.
    connect(exchange, &AgentExchange::started, connection, [connection, begun] {
        *begun = true;
        connection->beginStream("text/event-stream");
    });
    connect(exchange, &AgentExchange::event, connection, [exchange, connection](const QByteArray &line) {
        connection->sendStreamData(line);
        // The line that causes the congestion is still sent. Only later output is held back, until
        // drained resumes it.
        if (connection->isCongested())
            exchange->setPaused(true);
    });
    connect(exchange, &AgentExchange::ended, connection, [exchange, connection, log](const QString &failure) {
        exchange->deleteLater();
        // Too late for a status: the log says how the stream ended, as for generate.
        log.write(200, failure.isEmpty() ? QString() : QStringLiteral("stream cut: ") + failure);
        connection->endStream();
    });
}
