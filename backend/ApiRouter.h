#pragma once

#include "HttpRequest.h"
#include "RequestLog.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>

class HttpConnection;
class ReplyProvider;
class RequestVerifier;

// Answers the requests of the connections of one worker thread: every path is a signed POST
// whose JSON body goes to that path's handler once the signature holds.
class ApiRouter : public QObject
{
    Q_OBJECT
public:
    ApiRouter(ReplyProvider *provider, RequestVerifier *verifier, QObject *parent = nullptr);

    void handle(HttpConnection *connection, const HttpRequest &request);
    static void logRefusal(int status, const QString &reason, const QByteArray &method, const QByteArray &path);

private:
    using Handler = void (ApiRouter::*)(HttpConnection *, const QJsonObject &, RequestLog &);

    void installs(HttpConnection *connection, const QJsonObject &payload, RequestLog &log);
    void generate(HttpConnection *connection, const QJsonObject &payload, RequestLog &log);

    static void respondError(HttpConnection *connection, int status, const QString &message, const RequestLog &log);

    ReplyProvider *m_provider;
    RequestVerifier *m_verifier;
    QHash<QByteArray, Handler> m_routes;
};
