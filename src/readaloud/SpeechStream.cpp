#include "readaloud/SpeechStream.h"

#include "core/NetworkReplies.h"

#include "readaloud/SpeechEndpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
constexpr int StreamTimeoutMs = 60000;
constexpr int KeyCheckTimeoutMs = 15000;
const QByteArray DataPrefix = QByteArrayLiteral("data:");

}

SpeechStream::SpeechStream(QNetworkAccessManager *network, const QString &text, const QString &voice,
                           const QString &apiKey, int playbackID, SpeechAudioSink *sink, QObject *parent)
    : QObject(parent), m_sink(sink), m_playbackID(playbackID)
{
    GeminiTTSError error;
    std::optional<QNetworkRequest> request = SpeechEndpoint::makeRequest(QStringLiteral("/v1beta/interactions"), apiKey, &error);
    if (!request) {
        QMetaObject::invokeMethod(this, [this, error] { finishWith(error); }, Qt::QueuedConnection);
        return;
    }
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Our own idle timer: Qt's transfer time-out ends a reply as if it had been cancelled.
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(StreamTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { finishWith(GeminiTTSError::timedOut()); });
    m_reply = network->post(*request, requestBody(text, voice));
    connect(m_reply, &QNetworkReply::readyRead, this, &SpeechStream::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &SpeechStream::onFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, &m_idleTimer, qOverload<>(&QTimer::start));
    m_idleTimer.start();
}

SpeechStream::~SpeechStream()
{
    releaseReply();
}

QByteArray SpeechStream::requestBody(const QString &text, const QString &voice)
{
    const QJsonObject textPart{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
    const QJsonObject input{{QStringLiteral("type"), QStringLiteral("user_input")},
                            {QStringLiteral("content"), QJsonArray{textPart}}};
    const QJsonObject speech{{QStringLiteral("voice"), voice}};
    const QJsonObject body{
        {QStringLiteral("model"), QString(SpeechEndpoint::ModelID)},
        {QStringLiteral("input"), QJsonArray{input}},
        {QStringLiteral("response_format"), QJsonObject{{QStringLiteral("type"), QStringLiteral("audio")}}},
        {QStringLiteral("generation_config"), QJsonObject{{QStringLiteral("speech_config"), QJsonArray{speech}}}},
        {QStringLiteral("stream"), true},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void SpeechStream::cancel()
{
    finishWith(GeminiTTSError::cancelled());
}

int SpeechStream::statusCode() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

void SpeechStream::onReadyRead()
{
    if (m_done)
        return;
    m_idleTimer.start();
    // An error body is read whole at the end.
    if (statusCode() != 200)
        return;
    drain(false);
}

void SpeechStream::onFinished()
{
    if (m_done)
        return;
    const int status = statusCode();
    if (status == 0) {
        if (m_reply->error() == QNetworkReply::NoError)
            finishWith(GeminiTTSError::invalidResponse());
        else
            finishWith(GeminiTTSError::transport(m_reply->error(), m_reply->errorString()));
        return;
    }
    if (status != 200) {
        finishWith(GeminiTTSError::api(SpeechEndpoint::errorMessage(m_reply->readAll(), status)));
        return;
    }
    drain(true);
}

void SpeechStream::drain(bool atEnd)
{
    m_lines.append(m_reply->readAll());
    while (const std::optional<QByteArray> line = m_lines.takeLine()) {
        if (!handleLine(*line))
            return;
    }
    if (!atEnd)
        return;
    // A body cut short is the transport's failure, passed on as it is.
    if (m_reply->error() != QNetworkReply::NoError) {
        finishWith(GeminiTTSError::transport(m_reply->error(), m_reply->errorString()));
        return;
    }
    if (const std::optional<QByteArray> rest = m_lines.takeRest()) {
        if (!handleLine(*rest))
            return;
    }
    succeed();
}

bool SpeechStream::handleLine(const QByteArray &line)
{
    if (m_done)
        return false;
    if (!line.startsWith(DataPrefix))
        return true;
    const QJsonDocument document = QJsonDocument::fromJson(line.mid(DataPrefix.size()));
    if (!document.isObject())
        return true;
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (message.isString()) {
            finishWith(GeminiTTSError::api(message.toString()));
            return false;
        }
    }
    const QJsonValue event = object.value(QLatin1String("event_type"));
    if (!event.isString())
        return true;
    if (event.toString() == QLatin1String("step.stop")) {
        if (m_deliveredAudio) {
            succeed();
            return false;
        }
        return true;
    }
    if (event.toString() != QLatin1String("step.delta"))
        return true;
    const QJsonValue delta = object.value(QLatin1String("delta"));
    if (!delta.isObject() || delta[QLatin1String("type")].toString() != QLatin1String("audio")
        || !delta[QLatin1String("data")].isString())
        return true;
    const QByteArray encoded = delta[QLatin1String("data")].toString().toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return true;
    if (m_sink->playbackID() != m_playbackID) {
        finishWith(GeminiTTSError::cancelled());
        return false;
    }
    // The receiver may stop the playback, which cancels and deletes this call.
    const QPointer<SpeechStream> self(this);
    m_deliveredAudio = true;
    m_sink->receiveAudioChunk(decoded.decoded);
    return self && !m_done;
}

void SpeechStream::succeed()
{
    if (m_done)
        return;
    m_done = true;
    m_idleTimer.stop();
    releaseReply();
    Q_EMIT finished();
    deleteLater();
}

void SpeechStream::finishWith(const GeminiTTSError &error)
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

void SpeechStream::releaseReply()
{
    releaseNetworkReply(m_reply, this);
}

SpeechKeyCheck::SpeechKeyCheck(QNetworkAccessManager *network, const QString &key, QObject *parent)
    : QObject(parent)
{
    GeminiTTSError error;
    const std::optional<QNetworkRequest> request =
        SpeechEndpoint::makeRequest(QStringLiteral("/v1beta/models/") + SpeechEndpoint::ModelID, key, &error);
    if (!request) {
        QMetaObject::invokeMethod(this, [this, error] { finishWith(error); }, Qt::QueuedConnection);
        return;
    }
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finishWith(GeminiTTSError::timedOut()); });
    m_timeout.start(KeyCheckTimeoutMs);
    m_reply = network->get(*request);
    connect(m_reply, &QNetworkReply::finished, this, &SpeechKeyCheck::onFinished);
}

SpeechKeyCheck::~SpeechKeyCheck()
{
    releaseNetworkReply(m_reply, this);
}

void SpeechKeyCheck::onFinished()
{
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        if (m_reply->error() == QNetworkReply::NoError)
            finishWith(GeminiTTSError::invalidResponse());
        else
            finishWith(GeminiTTSError::transport(m_reply->error(), m_reply->errorString()));
        return;
    }
    const int status = statusValue.toInt();
    if (status == 200) {
        finishWith(std::nullopt);
        return;
    }
    const QString message = SpeechEndpoint::errorMessage(m_reply->readAll(), status);
    if (status == 400 || status == 401 || status == 403)
        finishWith(GeminiTTSError::invalidKey(message));
    else
        finishWith(GeminiTTSError::api(message));
}

void SpeechKeyCheck::finishWith(const std::optional<GeminiTTSError> &error)
{
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    releaseNetworkReply(m_reply, this);
    if (error)
        Q_EMIT failed(*error);
    else
        Q_EMIT succeeded();
    deleteLater();
}

SpeechStream *SpeechServiceClient::streamSpeech(QNetworkAccessManager *network, const QString &text,
                                                const QString &voice, const QString &apiKey, int playbackID,
                                                SpeechAudioSink *sink, QObject *parent)
{
    return new SpeechStream(network, text, voice, apiKey, playbackID, sink, parent);
}

SpeechKeyCheck *SpeechServiceClient::validateAPIKey(QNetworkAccessManager *network, const QString &key,
                                                    QObject *parent)
{
    return new SpeechKeyCheck(network, key, parent);
}
