/*
 * Builds requests that carry the user's key to the speech service, and turns the service's error
 * bodies into text. The address is put together from the environment or the build default on each
 * call, and makeRequest() checks it before the key is attached. errorMessage() falls back on the
 * status when the body has no usable message.
 */
#include "readaloud/SpeechEndpoint.h"

#include "core/SignedEndpoint.h"
#include "readaloud/ReadAloudConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {
QString setting(const char *variable, const char *fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // A variable that is set but empty counts as unset.
    QString url = value.isEmpty() ? QString::fromUtf8(fallback) : value;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}
}

QString SpeechEndpoint::baseURL()
{
    return setting("CORVANE_SPEECH_URL", CORVANE_DEFAULT_SPEECH_URL);
}

QString SpeechEndpoint::keyPageURL()
{
    return setting("CORVANE_SPEECH_KEY_PAGE", CORVANE_DEFAULT_SPEECH_KEY_PAGE);
}

std::optional<QNetworkRequest> SpeechEndpoint::makeRequest(const QString &path, const QString &apiKey,
                                                           GeminiTTSError *error)
{
    const QUrl url(baseURL() + path);
    const QString scheme = url.scheme();
    // QUrl lowercases the scheme, so "HTTPS" passes too.
    const bool secure = scheme == QLatin1String("https");
    const bool local = scheme == QLatin1String("http") && SignedEndpoint::isLoopbackHost(url.host());
    if (!url.isValid() || url.host().isEmpty() || !(secure || local)) {
        // Callers with no use for the reason pass null.
        if (error)
            *error = GeminiTTSError::invalidURL();
        return std::nullopt;
    }
    QNetworkRequest request(url);
    request.setRawHeader(QByteArray(KeyHeader.data()), apiKey.toUtf8());
    return request;
}

std::optional<QString> SpeechEndpoint::extractGeminiErrorMessage(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::nullopt;
    QJsonObject object;
    if (document.isArray()) {
        const QJsonArray array = document.array();
        // Only the first element is looked at; an empty array has no message.
        if (array.isEmpty() || !array.first().isObject())
            return std::nullopt;
        object = array.first().toObject();
    } else if (document.isObject()) {
        object = document.object();
    } else {
        return std::nullopt;
    }
    const QJsonValue inner = object.value(QLatin1String("error"));
    if (!inner.isObject())
        return std::nullopt;
    const QJsonValue message = inner.toObject().value(QLatin1String("message"));
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

QString SpeechEndpoint::errorMessage(const QByteArray &body, int status)
{
    // A proxy's HTML page with status 503, for example, becomes "HTTP 503".
    return extractGeminiErrorMessage(body).value_or(QStringLiteral("HTTP ") + QString::number(status));
}
