#include "core/StreamedCall.h"

#include "core/CoreLog.h"
#include "core/NetworkReplies.h"

#include <QCoreApplication>
#include <QLocale>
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
    m_nextPass.setSingleShot(true);
    m_nextPass.setInterval(0);
    connect(&m_nextPass, &QTimer::timeout, this, &StreamedCall::drain);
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
    // Without a bound Qt reads on as fast as the peer sends, whatever this call has handled.
    m_reply = postWithReadBound(m_network, outgoing->request, outgoing->body, ReadBufferBytes);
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
    if (m_delivering || m_done || !m_reply)
        return;
    // One bounded piece a turn, so neither a fast sender nor a reply of many small lines holds
    // the event loop; a line without an end is caught once it passes the line limit.
    const QByteArray piece = m_reply->read(PassBytes);
    if (!piece.isEmpty()) {
        m_replyBytes += piece.size();
        if (m_replyBytes > m_limits.bytes) {
            failTooLong(tooLongError(
                QCoreApplication::translate("StreamedCall", "%1 bytes").arg(QLocale().toString(m_limits.bytes))));
            return;
        }
        m_lines.append(piece);
        if (!processLines(false))
            return;
    }
    if (!m_reply)
        return;
    if (m_reply->bytesAvailable() > 0) {
        scheduleDrain();
        return;
    }
    if (!m_replyFinished)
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

void StreamedCall::scheduleDrain()
{
    if (!m_nextPass.isActive())
        m_nextPass.start();
}

BackendError StreamedCall::tooLongError(const QString &what)
{
    return BackendError::parsingError(
        QCoreApplication::translate("StreamedCall", "The reply ran past %1, the most that is read of one reply.")
            .arg(what));
}

void StreamedCall::failTooLong(const BackendError &error)
{
    qCWarning(lcCore, "[Corvane] A streamed reply was refused: %s", qPrintable(error.message()));
    fail(error);
}

bool StreamedCall::processLines(bool atEnd)
{
    const StreamLineReader::Drain drained = m_lines.drainLines(atEnd, [this](const QByteArray &line) {
        if (m_cancelled || m_done)
            return false;
        if (++m_replyLines > m_limits.lines) {
            failTooLong(tooLongError(
                QCoreApplication::translate("StreamedCall", "%1 lines").arg(QLocale().toString(m_limits.lines))));
            return false;
        }
        return handleLine(line) && !m_done;
    });
    if (drained == StreamLineReader::Drain::LineTooLong) {
        qCWarning(lcCore, "[Corvane] A streamed reply was refused: a line ran past %lld bytes",
                  qlonglong(StreamLineReader::MaxLineBytes));
        fail(BackendError::invalidResponse());
    }
    if (drained != StreamLineReader::Drain::Done)
        return false;
    return linesHandled() && !m_done;
}

bool StreamedCall::complete()
{
    if (m_done)
        return false;
    m_done = true;
    m_idleTimer.stop();
    m_nextPass.stop();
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
