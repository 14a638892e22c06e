#pragma once

#include <QNetworkReply>
#include <QPointer>

// Lets go of a reply: no more of its signals reach the receiver, and a running one is cut.
void releaseNetworkReply(QPointer<QNetworkReply> &reply, QObject *receiver);

// A failure before any answer came, in words that name what was not reached: "Could not reach
// the backend at http://host:port: Connection refused". Only the scheme, host and port are
// named, never a path or query that could carry a signature.
QString unreachedDescription(const QNetworkReply *reply, const QString &what);
