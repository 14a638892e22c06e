#pragma once

#include "AgentConversations.h"
#include "AgentProvider.h"
#include "RequestLog.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class HttpConnection;

// One answered agent request: refused with a status before anything streams, or a 200 event
// stream of "data:" lines that ends with a final event (a continuation token, the sources) or an
// error event.
class AgentExchange : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The peer went away: the provider stops, no signal follows.
    void cancel();
    // The client reads slower than the provider produces: hold the stream until it catches up.
    void setPaused(bool paused);

Q_SIGNALS:
    void refused(int httpStatus, const QString &message);
    void started();
    void event(const QByteArray &line);
    // failure: empty when the reply ended with its final event, else why it ended with an error event.
    void ended(const QString &failure);

private:
    friend class AgentActions;
    QPointer<AgentStream> m_stream;
    bool m_done = false;
};

// The backend's "/api/agent/messages": request JSON in, the assistant's event stream out, with
// each conversation kept behind its continuation token. The signature is checked before.
class AgentActions : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxBodySize = 4 * 1024 * 1024;

    explicit AgentActions(AgentProvider *provider, QObject *parent = nullptr);
    // With conversations shared by the actions of every worker thread.
    AgentActions(AgentProvider *provider, AgentConversations *shared, QObject *parent = nullptr);

    AgentProvider *provider() const { return m_provider; }
    AgentConversations &conversations() { return m_shared ? *m_shared : m_conversations; }

    // Answers a body whose signature has been accepted. Nothing is emitted before the caller's
    // next return to the event loop.
    AgentExchange *start(const QByteArray &body);

    // One event line as the client reads it: "data: " + compact JSON + a blank line.
    static QByteArray eventLine(const QJsonObject &event);

    // Answers the connection's request with the exchange (a JSON error, or a streamed
    // text/event-stream) and logs one line when it ends. A client that falls behind pauses it.
    static void serve(AgentExchange *exchange, HttpConnection *connection, const RequestLog &log);

private:
    // Streams the provider's answer to the question with the conversation so far; `continued` is
    // whether that conversation was found under the request's token.
    void answer(AgentExchange *exchange, const AgentRequest &request, const QList<AgentMessage> &history,
                bool continued);

    AgentProvider *m_provider;
    AgentConversations m_conversations;
    AgentConversations *m_shared = nullptr;
};
