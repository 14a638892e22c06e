/*
 * Limits how much of an answer Qt buffers, and detaches or describes replies. A bounded POST sends
 * its body through a device that sets the limit again on each read, on top of the settings made at
 * once and when the headers change.
 */
#include "core/NetworkReplies.h"

#include <QIODevice>

#include <cstring>

namespace {
// The request's body as Qt's transfer thread asks for it, piece by piece (a QBuffer would be
// read without asking). Each piece asked for gives the reply its read bound again.
class BoundingBody : public QIODevice
{
public:
    explicit BoundingBody(const QByteArray &data)
        : m_data(data)
    {
        open(QIODevice::ReadOnly);
    }

    void bind(QNetworkReply *reply, qint64 readBound)
    {
        m_reply = reply;
        m_readBound = readBound;
    }

    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Null until bind() has run and again once the reply is destroyed, so a read at either
        // time still delivers data but sets no limit.
        if (m_reply)
            m_reply->setReadBufferSize(m_readBound);
        // With a 10-byte body at position 8, a request for 4 bytes takes 2; at the end it takes 0.
        const qint64 taken = qMin(maxSize, m_data.size() - pos());
        if (taken > 0)
            std::memcpy(data, m_data.constData() + pos(), size_t(taken));
        return qMax<qint64>(taken, 0);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
    QPointer<QNetworkReply> m_reply;
    qint64 m_readBound = 0;
};
}

QNetworkReply *postWithReadBound(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                                 qint64 readBound)
{
    auto *device = new BoundingBody(body);
    QNetworkReply *reply = network->post(request, device);
    // The reply exists only after post() returns, so ownership and binding come afterwards. As a
    // child of the reply, the device lives as long as the transfer may read it.
    device->setParent(reply);
    device->bind(reply, readBound);
    boundReadBuffer(reply, readBound);
    return reply;
}

void boundReadBuffer(QNetworkReply *reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [reply, bytes] { reply->setReadBufferSize(bytes); });
}

void releaseNetworkReply(QPointer<QNetworkReply> &reply, QObject *receiver)
{
    if (!reply)
        return;
    // The caller's pointer is cleared and the receiver disconnected before abort(), which can emit
    // finished() at once. Deletion is deferred because this may run inside one of the reply's own
    // signals.
    QNetworkReply *released = reply;
    reply = nullptr;
    released->disconnect(receiver);
    if (released->isRunning())
        released->abort();
    released->deleteLater();
}

QString unreachedDescription(const QNetworkReply *reply, const QString &what)
{
    const QUrl origin =
        reply->url().adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (origin.host().isEmpty())
        return reply->errorString();
    return QStringLiteral("Could not reach %1 at %2: %3").arg(what, origin.toString(), reply->errorString());
}
