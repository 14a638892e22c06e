#pragma once

#include "readaloud/GeminiTTSError.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <optional>

// The outside speech service: its address (a build setting, $CORVANE_SPEECH_URL overrides it)
// and the page where users create a key ($CORVANE_SPEECH_KEY_PAGE).
namespace SpeechEndpoint {

inline constexpr QLatin1String ModelID{"gemini-3.8-flash-tts"};
inline constexpr QLatin1String KeyHeader{"x-goog-api-key"};

QString baseURL();
QString keyPageURL();

// A request to baseURL() + path with the key header. Nothing when the address is not https,
// or is plain http to a host that is not loopback: the key must not travel in the clear.
std::optional<QNetworkRequest> makeRequest(const QString &path, const QString &apiKey, GeminiTTSError *error);

// The message of a service error body: {"error":{"message":...}} or an array whose first
// element is such an object; nothing otherwise.
std::optional<QString> extractGeminiErrorMessage(const QByteArray &body);
// extractGeminiErrorMessage, else "HTTP " + status.
QString errorMessage(const QByteArray &body, int status);

}
