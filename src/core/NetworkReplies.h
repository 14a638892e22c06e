#pragma once

#include <QNetworkReply>
#include <QPointer>

// Lets go of a reply: no more of its signals reach the receiver, and a running one is cut.
void releaseNetworkReply(QPointer<QNetworkReply> &reply, QObject *receiver);
