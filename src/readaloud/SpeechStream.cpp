/*
 * Makes two kinds of call to the speech service: a streamed synthesis and a one-off key check.
 * SpeechStream builds its request when constructed and hands it over in prepare(); handleLine()
 * then decodes each audio event for the sink and decides when the call ends. In SpeechKeyCheck the
 * timer and the reply's signals all lead to finishWith(), which lets only the first outcome out
 * and then schedules the object's deletion.
 */
#include "readaloud/SpeechStream.h"

#include "core/NetworkReplies.h"

#include "readaloud/SpeechEndpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
constexpr int KeyCheckTimeoutMs = 15000;
const QByteArray DataPrefix = QByteArrayLiteral("data:");

}

SpeechStream::SpeechStream(QNetworkAccessManager *network, const QString &text, const QString &voice,
                           const QString &apiKey, int playbackID, SpeechAudioSink *sink, QObject *parent)
    : StreamedCall(network, IdleTimeoutMs, parent)
    , m_sink(sink)
    , m_playbackID(playbackID)
{
    // Audio in base64: 256 MiB is over an hour of 24 kHz speech, far past any text read aloud.
    setReplyLimits({.bytes = 256 * 1024 * 1024, .lines = 1024 * 1024});
    // The only way a request cannot be made is an address that does not parse.
    std::optional<QNetworkRequest> request =
        SpeechEndpoint::makeRequest(QStringLiteral("/v1beta/interactions"), apiKey, nullptr);
    // Nobody can be connected to failed() during construction, so the empty m_outgoing is left for
    // prepare() to report.
    if (!request)
        return;
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    m_outgoing = Outgoing{*request, requestBody(text, voice)};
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

std::optional<StreamedCall::Outgoing> SpeechStream::prepare(BackendError *error)
{
    if (!m_outgoing)
        *error = BackendError::invalidURL();
    return m_outgoing;
}

BackendError SpeechStream::errorFromBody(int status, const QByteArray &body) const
{
    return BackendError::apiError(status, SpeechEndpoint::errorMessage(body, status));
}

void SpeechStream::reportFailure(const BackendError &error)
{
    Q_EMIT failed(GeminiTTSError::from(error));
}

void SpeechStream::handleEnd()
{
    // The end of the reply counts as success even when no step.stop came before it.
    succeed();
}

bool SpeechStream::handleLine(const QByteArray &line)
{
    // Blank separators and other fields of the event stream are skipped. True asks for the next
    // line; the false returns below come after the call has been ended.
    if (!line.startsWith(DataPrefix))
        return true;
    // The JSON parser skips leading spaces, so "data:{" and "data: {" both work.
    const QJsonDocument document = QJsonDocument::fromJson(line.mid(DataPrefix.size()));
    if (!document.isObject())
        return true;
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (message.isString()) {
            // The HTTP status was already 200 when this error came inside the stream, so that is
            // the status passed on. An error object without a message string is not treated as a
            // failure and falls through to the event check.
            fail(BackendError::apiError(200, message.toString()));
            return false;
        }
    }
    const QJsonValue event = object.value(QLatin1String("event_type"));
    if (!event.isString())
        return true;
    if (event.toString() == QLatin1String("step.stop")) {
        // A step can stop without having brought audio; reading then goes on, as a later step may
        // still bring it.
        if (m_deliveredAudio) {
            succeed();
            return false;
        }
        return true;
    }
    if (event.toString() != QLatin1String("step.delta"))
        return true;
    const QJsonValue delta = object.value(QLatin1String("delta"));
    // Deltas of other types, or without string data, are passed over without ending the stream.
    if (!delta.isObject() || delta[QLatin1String("type")].toString() != QLatin1String("audio")
        || !delta[QLatin1String("data")].isString())
        return true;
    const QByteArray encoded = delta[QLatin1String("data")].toString().toLatin1();
    // Strict decoding rejects a damaged chunk whole. Skipping bad characters instead could lose
    // single bytes and shift the 16-bit samples after them.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return true;
    // Another playback has begun since this stream was started, and its audio must not be mixed
    // with this one's.
    if (m_sink->playbackID() != m_playbackID) {
        cancel();
        return false;
    }
    // The receiver may stop the playback, which cancels and deletes this call.
    m_deliveredAudio = true;
    // The flag is set before the hand-over and no member is touched after it, because this object
    // may be gone by then.
    return deliver([&] { m_sink->receiveAudioChunk(decoded.decoded); });
}

void SpeechStream::succeed()
{
    // Both step.stop and the end of the reply lead here, so finished() depends on complete()'s
    // answer.
    if (complete())
        Q_EMIT finished();
}

SpeechKeyCheck::SpeechKeyCheck(QNetworkAccessManager *network, const QString &key, QObject *parent)
    : QObject(parent)
{
    GeminiTTSError error;
    const std::optional<QNetworkRequest> request =
        SpeechEndpoint::makeRequest(QStringLiteral("/v1beta/models/") + SpeechEndpoint::ModelID, key, &error);
    if (!request) {
        // Queued, so that the caller can connect to failed() after the constructor returns; a
        // direct call would emit to nobody. With this as context, the call is dropped if the check
        // is deleted first.
        QMetaObject::invokeMethod(
            this, [this, error] { finishWith(error); }, Qt::QueuedConnection);
        return;
    }
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finishWith(GeminiTTSError::timedOut()); });
    // The timer is not restarted when data arrives, so 15 s is the limit for the whole check.
    m_timeout.start(KeyCheckTimeoutMs);
    m_reply = network->get(*request);
    // Read as it arrives, so Qt holds little of an answer that runs on.
    boundReadBuffer(m_reply, StreamedCall::ReadBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &SpeechKeyCheck::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &SpeechKeyCheck::onFinished);
}

void SpeechKeyCheck::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    const QByteArray piece = m_reply->readAll();
    // Everything received is counted, though m_body keeps only the start; a long answer therefore
    // still reaches the limit.
    m_received += piece.size();
    if (m_received > MaxAnswerBytes) {
        finishWith(GeminiTTSError::invalidResponse());
        return;
    }
    // Once m_body is full, left(0) adds nothing.
    m_body += piece.left(StreamedCall::MaxErrorBodyBytes - m_body.size());
}

SpeechKeyCheck::~SpeechKeyCheck()
{
    // Covers deletion before any outcome: the reply is released and no signal goes out.
    releaseNetworkReply(m_reply, this);
}

void SpeechKeyCheck::onFinished()
{
    // Takes in what is still buffered. This can itself end the check by passing the limit, after
    // which m_reply must not be used, hence the test of m_done.
    onReadyRead();
    if (m_done)
        return;
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived, as when the connection fails.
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
    const QString message = SpeechEndpoint::errorMessage(m_body, status);
    // These are taken as a refusal of the key. Others, such as 429 or 503, say nothing about it
    // and are reported as service errors.
    if (status == 400 || status == 401 || status == 403)
        finishWith(GeminiTTSError::invalidKey(message));
    else
        finishWith(GeminiTTSError::api(message));
}

void SpeechKeyCheck::finishWith(const std::optional<GeminiTTSError> &error)
{
    if (m_done)
        return;
    // Set before the reply is released and the signals go out, so that anything they set off finds
    // the check already ended.
    m_done = true;
    m_timeout.stop();
    releaseNetworkReply(m_reply, this);
    if (error)
        Q_EMIT failed(*error);
    else
        Q_EMIT succeeded();
    // Deferred, because this runs inside a slot called by the object's own timer or reply.
    deleteLater();
}

SpeechStream *SpeechServiceClient::streamSpeech(QNetworkAccessManager *network, const QString &text,
                                                const QString &voice, const QString &apiKey, int playbackID,
                                                SpeechAudioSink *sink, QObject *parent)
{
    return new SpeechStream(network, text, voice, apiKey, playbackID, sink, parent);
}

// The request is already under way on return, but its outcome comes through the event loop, so
// connecting right afterwards is in time.
SpeechKeyCheck *SpeechServiceClient::validateAPIKey(QNetworkAccessManager *network, const QString &key, QObject *parent)
{
    return new SpeechKeyCheck(network, key, parent);
}
