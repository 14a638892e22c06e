#pragma once

#include "AgentConversations.h"
#include "AgentProvider.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QTcpSocket;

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

Q_SIGNALS:
    void refused(int httpStatus, const QString &message);
    void started();
    void event(const QByteArray &line);
    void ended();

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

    AgentProvider *provider() const { return m_provider; }
    AgentConversations &conversations() { return m_conversations; }

    // Answers a body whose signature has been accepted. Nothing is emitted before the caller's
    // next return to the event loop.
    AgentExchange *start(const QByteArray &body);

    // One event line as the client reads it: "data: " + compact JSON + a blank line.
    static QByteArray eventLine(const QJsonObject &event);

    // Writes the exchange to the socket as HTTP/1.1 (a JSON error, or a chunked text/event-stream)
    // and logs one line when it ends.
    static void serve(AgentExchange *exchange, QTcpSocket *socket);

private:
    AgentProvider *m_provider;
    AgentConversations m_conversations;
};
