#include "core/StreamedCall.h"

#include "core/CoreLog.h"
#include "core/NetworkReplies.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

namespace {
int s_testIdleTimeout = 0;

// An error body must be valid UTF-8 to be shown; anything else reads "Unknown error".
QString decodeErrorBody(const QByteArray &body)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        return QStringLiteral("Unknown error");
    return text;
}
}

void StreamedCall::setIdleTimeoutForTesting(int milliseconds)
{
    s_testIdleTimeout = qMax(0, milliseconds);
}

int StreamedCall::idleTimeout(int usualMilliseconds)
{
    return s_testIdleTimeout > 0 ? s_testIdleTimeout : usualMilliseconds;
}

StreamedCall::StreamedCall(QNetworkAccessManager *network, int idleTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idleTimeout(idleTimeoutMs));
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { fail(BackendError::timedOut()); });
    // The subclass is complete by then, and the caller has connected.
    QMetaObject::invokeMethod(this, &StreamedCall::send, Qt::QueuedConnection);
}

StreamedCall::~StreamedCall()
{
    releaseReply();
}

void StreamedCall::cancel()
{
    if (m_done)
        return;
    m_cancelled = true;
    fail(BackendError::cancelled());
}

void StreamedCall::send()
{
    if (m_done || m_sent || !isMade())
        return;
    m_sent = true;
    BackendError error = BackendError::invalidURL();
    std::optional<Outgoing> outgoing = prepare(&error);
    if (!outgoing || !m_network) {
        fail(error);
        return;
    }
    // Qt's own transfer time-out aborts like a cancel would; ours is reported as a time-out.
    outgoing->request.setTransferTimeout(0);
    m_reply = m_network->post(outgoing->request, outgoing->body);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &StreamedCall::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &StreamedCall::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &StreamedCall::onFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, &m_idleTimer, qOverload<>(&QTimer::start));
    m_idleTimer.start();
}

void StreamedCall::readStatus()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        m_statusCode = status.toInt();
}

void StreamedCall::onMetaDataChanged()
{
    m_idleTimer.start();
    readStatus();
}

void StreamedCall::onReadyRead()
{
    if (m_done)
        return;
    m_idleTimer.start();
    if (m_statusCode == 0)
        readStatus();
    if (m_statusCode == 200)
        drain();
    else if (m_statusCode != 0)
        keepErrorBody();
}

void StreamedCall::keepErrorBody()
{
    const qsizetype room = MaxErrorBodyBytes - m_errorBody.size();
    if (room > 0)
        m_errorBody += m_reply->read(room);
    // Past the limit the rest is read and dropped, so it does not pile up in the reply.
    while (m_reply->bytesAvailable() > 0)
        m_reply->skip(m_reply->bytesAvailable());
}

void StreamedCall::onFinished()
{
    if (m_done)
        return;
    m_idleTimer.stop();
    m_replyFinished = true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (m_reply->error() == QNetworkReply::NoError)
            fail(BackendError::invalidResponse());
        else if (unreachedName().isEmpty())
            fail(BackendError::transport(m_reply->error(), m_reply->errorString()));
        else
            fail(BackendError::transport(m_reply->error(), unreachedDescription(m_reply, unreachedName())));
        return;
    }
    m_statusCode = status.toInt();
    if (m_statusCode != 200) {
        keepErrorBody();
        fail(errorFromBody(m_statusCode, m_errorBody));
        return;
    }
    drain();
}

BackendError StreamedCall::errorFromBody(int status, const QByteArray &body) const
{
    return BackendError::apiError(status, decodeErrorBody(body));
}

void StreamedCall::drain()
{
    // The delivery under way picks up what arrived meanwhile once its receiver has returned.
    if (m_delivering || m_done)
        return;
    do {
        // In pieces no larger than a line may be, so a line without an end is caught early.
        m_lines.append(m_reply->read(StreamLineReader::MaxLineBytes));
        if (!processLines(false))
            return;
    } while (m_reply && m_reply->bytesAvailable() > 0);
    if (!m_replyFinished || !m_reply)
        return;

    // A stream cut short is the transport's failure, passed on as it is.
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(BackendError::transport(m_reply->error(), m_reply->errorString()));
        return;
    }
    if (!processLines(true))
        return;
    handleEnd();
    // A subclass that let the end pass leaves nothing running.
    if (!m_done)
        fail(BackendError::invalidResponse());
}

bool StreamedCall::processLines(bool atEnd)
{
    const StreamLineReader::Drain drained = m_lines.drainLines(atEnd, [this](const QByteArray &line) {
        if (m_cancelled || m_done)
            return false;
        return handleLine(line) && !m_done;
    });
    if (drained == StreamLineReader::Drain::LineTooLong) {
        qCWarning(lcCore, "[Corvane] A streamed reply was refused: a line ran past %lld bytes",
                  qlonglong(StreamLineReader::MaxLineBytes));
        fail(BackendError::invalidResponse());
    }
    return drained == StreamLineReader::Drain::Done;
}

bool StreamedCall::complete()
{
    if (m_done)
        return false;
    m_done = true;
    m_idleTimer.stop();
    releaseReply();
    deleteLater();
    return true;
}

void StreamedCall::fail(const BackendError &error)
{
    if (!complete())
        return;
    if (error.isCancellation())
        Q_EMIT cancelled();
    else
        reportFailure(error);
}

void StreamedCall::releaseReply()
{
    releaseNetworkReply(m_reply, this);
}
