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
