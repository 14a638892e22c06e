#include "core/NetworkReplies.h"

void releaseNetworkReply(QPointer<QNetworkReply> &reply, QObject *receiver)
{
    if (!reply)
        return;
    QNetworkReply *released = reply;
    reply = nullptr;
    released->disconnect(receiver);
    if (released->isRunning())
        released->abort();
    released->deleteLater();
}

QString unreachedDescription(const QNetworkReply *reply, const QString &what)
{
    const QUrl origin = reply->url().adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                              | QUrl::RemoveFragment);
    if (origin.host().isEmpty())
        return reply->errorString();
    return QStringLiteral("Could not reach %1 at %2: %3").arg(what, origin.toString(), reply->errorString());
}
