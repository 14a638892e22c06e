#pragma once

#include "RequestVerifier.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>

#include <functional>

class AgentActions;
class ReplyProvider;
class QTcpSocket;

// The product backend: checks every request's signature, then answers the install check-in and
// streams generate replies from its provider as "data: " lines.
class BackendServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxBodySize = 1024 * 1024;

    BackendServer(ReplyProvider *provider, const QByteArray &signingKey, QObject *parent = nullptr);

    // The key of the build, or $CORVANE_SIGNING_KEY when set.
    static QByteArray signingKeyFromEnvironment();

    // Serves "/api/agent/messages" when set.
    void setAgentActions(AgentActions *agent) { m_agent = agent; }

    // Seconds since the epoch by which timestamps are judged. Tests move it.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // One generate reply line carrying text, in the client's reply format.
    static QByteArray dataLine(const QString &text);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Exchange {
        explicit Exchange(const QHttpServerRequest &request);

        QByteArray method;
        QString path;
        QString action;
        QElapsedTimer timer;
    };

    void respond(QTcpSocket *socket, int status, const QJsonObject &body, const Exchange &exchange);
    void respondError(QTcpSocket *socket, int status, const QString &message, const Exchange &exchange);
    void streamGenerate(QTcpSocket *socket, const QJsonObject &payload, Exchange exchange);
    static void log(const Exchange &exchange, int status, const QString &note = QString());

    ReplyProvider *m_provider;
    RequestVerifier m_verifier;
    std::function<qint64()> m_clock;
    AgentActions *m_agent = nullptr;
};
