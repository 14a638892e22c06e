#include "core/GenerateCall.h"

#include "core/NetworkReplies.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

namespace {
const QByteArray DataPrefix = QByteArrayLiteral("data: ");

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

GenerateCall::GenerateCall(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                           QObject *parent)
    : QObject(parent)
{
    QNetworkRequest sent(request);
    const int idle = request.transferTimeout();
    sent.setTransferTimeout(0);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idle > 0 ? idle : 60000);
    connect(&m_idleTimer, &QTimer::timeout, this, &GenerateCall::onIdleTimeout);

    m_reply = network->post(sent, body);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &GenerateCall::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &GenerateCall::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &GenerateCall::onFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, &m_idleTimer, qOverload<>(&QTimer::start));
    m_idleTimer.start();
}

GenerateCall::GenerateCall(const GeminiError &error, QObject *parent)
    : QObject(parent)
{
    QMetaObject::invokeMethod(this, [this, error] { finishWith(error); }, Qt::QueuedConnection);
}

GenerateCall::~GenerateCall()
{
    releaseReply();
}

std::optional<QString> GenerateCall::extractText(const QString &json)
{
    // A missing level, another type or an empty array all end in an undefined value.
    const QJsonValue text = QJsonDocument::fromJson(json.toUtf8())[QLatin1String("candidates")][0]
        [QLatin1String("content")][QLatin1String("parts")][0][QLatin1String("text")];
    if (!text.isString())
        return std::nullopt;
    return text.toString();
}

void GenerateCall::cancel()
{
    if (m_done)
        return;
    m_cancelled = true;
    finishWith(GeminiError::cancelled());
}

void GenerateCall::onMetaDataChanged()
{
    m_idleTimer.start();
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        m_statusCode = status.toInt();
}

void GenerateCall::onReadyRead()
{
    if (m_done)
        return;
    m_idleTimer.start();
    if (m_statusCode == 0)
        onMetaDataChanged();
    // An error reply is read whole at the end; only a 200 reply streams.
    if (m_statusCode != 200)
        return;
    drain();
}

void GenerateCall::onFinished()
{
    if (m_done)
        return;
    m_idleTimer.stop();
    m_replyFinished = true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (m_reply->error() == QNetworkReply::NoError)
            finishWith(GeminiError::invalidResponse());
        else
            finishWith(GeminiError::transport(m_reply->error(), unreachedDescription(m_reply, QStringLiteral("the backend"))));
        return;
    }
    m_statusCode = status.toInt();
    if (m_statusCode != 200) {
        finishWith(GeminiError::apiError(m_statusCode, decodeErrorBody(m_reply->readAll())));
        return;
    }
    drain();
}

void GenerateCall::drain()
{
    // The delivery under way picks up what arrived meanwhile once its receiver has returned.
    if (m_delivering || m_done)
        return;
    do {
        m_lines.append(m_reply->readAll());
        if (!processLines(false))
            return;
    } while (m_reply && m_reply->bytesAvailable() > 0);
    if (!m_replyFinished || !m_reply)
        return;

    // A stream cut short is the transport's failure, passed on as it is.
    if (m_reply->error() != QNetworkReply::NoError) {
        finishWith(GeminiError::transport(m_reply->error(), m_reply->errorString()));
        return;
    }
    if (!processLines(true))
        return;
    if (m_text.isEmpty()) {
        finishWith(GeminiError::parsingError(QStringLiteral("No text received from stream")));
        return;
    }
    m_done = true;
    releaseReply();
    Q_EMIT finished(m_text);
    deleteLater();
}

void GenerateCall::onIdleTimeout()
{
    if (!m_done)
        finishWith(GeminiError::timedOut());
}

bool GenerateCall::processLines(bool atEnd)
{
    return m_lines.drainLines(atEnd, [this](const QByteArray &line) { return handleLine(line); });
}

bool GenerateCall::handleLine(const QByteArray &line)
{
    if (m_cancelled || m_done)
        return false;
    if (!line.startsWith(DataPrefix))
        return true;
    const std::optional<QString> text = extractText(QString::fromUtf8(line.mid(DataPrefix.size())));
    if (!text)
        return true;
    m_text += *text;
    // A receiver may cancel or even delete the call: look before touching members again.
    const QPointer<GenerateCall> self(this);
    const QString accumulated = m_text;
    m_delivering = true;
    Q_EMIT textReceived(accumulated);
    if (!self)
        return false;
    m_delivering = false;
    return !m_cancelled && !m_done;
}

void GenerateCall::finishWith(const GeminiError &error)
{
    if (m_done)
        return;
    m_done = true;
    m_idleTimer.stop();
    releaseReply();
    if (error.isCancellation())
        Q_EMIT cancelled();
    else
        Q_EMIT failed(error);
    deleteLater();
}

void GenerateCall::releaseReply()
{
    releaseNetworkReply(m_reply, this);
}
