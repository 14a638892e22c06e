#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

// Holds Qt to at most `bytes` of the reply that were not read: past them the transfer waits for
// the reader. Qt's transfer thread takes the bound only once its own request exists (one set
// before is dropped), and a peer that sends without pause keeps that thread in a loop that takes
// no events; so the bound is given again when the headers arrive, which holds for a peer that
// pauses. A POST whose answer may run on is sent with postWithReadBound.
void boundReadBuffer(QNetworkReply *reply, qint64 bytes);

// Posts `body` so that Qt holds at most readBound bytes of the answer that were not read, also
// against a peer that sends as fast as the loopback: the bound is given while Qt's transfer
// thread asks for the body, so it has it before the last piece goes out, and so before any answer.
QNetworkReply *postWithReadBound(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                                 qint64 readBound);

// Lets go of a reply: no more of its signals reach the receiver, and a running one is cut.
void releaseNetworkReply(QPointer<QNetworkReply> &reply, QObject *receiver);

// A failure before any answer came, in words that name what was not reached: "Could not reach
// the backend at http://host:port: Connection refused". Only the scheme, host and port are
// named, never a path or query that could carry a signature.
QString unreachedDescription(const QNetworkReply *reply, const QString &what);
