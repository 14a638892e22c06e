/*
 * Builds the speech client's error values and turns them into text. Each factory pairs a kind with
 * a message, or with none where the kind alone decides the text; from() converts a BackendError
 * through those factories, and errorDescription() later picks either the stored message or a fixed
 * sentence.
 */
#include "readaloud/GeminiTTSError.h"

#include <QCoreApplication>

GeminiTTSError GeminiTTSError::api(const QString &message)
{
    return {Kind::Api, message};
}
GeminiTTSError GeminiTTSError::invalidKey(const QString &message)
{
    return {Kind::InvalidKey, message};
}
GeminiTTSError GeminiTTSError::invalidResponse()
{
    return {Kind::InvalidResponse, {}};
}
GeminiTTSError GeminiTTSError::noAudio()
{
    return {Kind::NoAudio, {}};
}
GeminiTTSError GeminiTTSError::invalidURL()
{
    return {Kind::InvalidURL, {}};
}
GeminiTTSError GeminiTTSError::cancelled()
{
    return {Kind::Cancelled, {}};
}

GeminiTTSError GeminiTTSError::transport(QNetworkReply::NetworkError, const QString &description)
{
    return {Kind::Transport, description};
}

// Shares Kind::Transport with other network failures, so only the message sets it apart.
GeminiTTSError GeminiTTSError::timedOut()
{
    return {Kind::Transport, QCoreApplication::translate("GeminiTTSError", "The request timed out.")};
}

GeminiTTSError GeminiTTSError::from(const BackendError &error)
{
    switch (error.kind()) {
    case BackendError::Kind::ApiError:
    case BackendError::Kind::ParsingError:
        return api(error.message());
    case BackendError::Kind::InvalidURL:
        return invalidURL();
    case BackendError::Kind::InvalidResponse:
        return invalidResponse();
    case BackendError::Kind::Transport:
        // Decided here because transport() drops the network code; a timeout gets the fixed text
        // instead of the backend's message.
        if (error.networkError() == QNetworkReply::TimeoutError)
            return timedOut();
        return transport(error.networkError(), error.message());
    case BackendError::Kind::Cancelled:
        return cancelled();
    }
    // Reached only by a value outside the cases above.
    return invalidResponse();
}

QString GeminiTTSError::errorDescription() const
{
    switch (m_kind) {
    case Kind::Api:
    case Kind::InvalidKey:
    case Kind::Transport:
        // An empty message is passed on as it is, with no substitute text.
        return m_message;
    case Kind::InvalidResponse:
        return QStringLiteral("Invalid response from Gemini");
    case Kind::NoAudio:
        return QStringLiteral("Gemini returned no audio");
    case Kind::InvalidURL:
        return QCoreApplication::translate("GeminiTTSError", "Invalid speech service address");
    case Kind::Cancelled:
        return QCoreApplication::translate("GeminiTTSError", "Cancelled");
    }
    return {};
}
