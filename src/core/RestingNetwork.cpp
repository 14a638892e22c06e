#include "core/RestingNetwork.h"

#include <QNetworkReply>

RestingNetworkAccessManager::RestingNetworkAccessManager(QObject *parent, std::chrono::milliseconds rest)
    : QNetworkAccessManager(parent)
    , m_rest(rest)
{
    connect(&m_rest, &RestTimer::rested, this, [this] {
        // Ends the connections and the thread that serves them; nothing is running on them.
        clearConnectionCache();
        Q_EMIT connectionsReleased();
    });
}

RestingNetworkAccessManager::~RestingNetworkAccessManager()
{
    // The base class deletes its replies after this class's members are gone: they must not
    // report back to them.
    for (QNetworkReply *reply : findChildren<QNetworkReply *>())
        reply->disconnect(this);
    for (QObject *reply : std::as_const(m_running))
        reply->disconnect(this);
}

QNetworkReply *RestingNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                          QIODevice *outgoingData)
{
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    if (!reply)
        return reply;
    m_running.insert(reply);
    m_rest.begin();
    // Counted until the reply is deleted, not when it finishes: a reply still alive keeps its
    // part in the thread that clearConnectionCache() ends.
    connect(reply, &QObject::destroyed, this, &RestingNetworkAccessManager::ended);
    return reply;
}

void RestingNetworkAccessManager::ended(QObject *reply)
{
    if (m_running.remove(reply))
        m_rest.end();
}
