/*
 * Fills error values by kind and words them for display; GeminiError is an alias of BackendError,
 * so the members named here are that class's. The kind set by a factory decides which other fields
 * carry meaning and how description() reads them. Equality takes in all four fields.
 */
#include "core/GeminiError.h"

GeminiError GeminiError::apiError(int statusCode, const QString &message)
{
    GeminiError e;
    e.m_kind = Kind::ApiError;
    e.m_statusCode = statusCode;
    e.m_message = message;
    return e;
}

GeminiError GeminiError::parsingError(const QString &text)
{
    GeminiError e;
    e.m_kind = Kind::ParsingError;
    e.m_message = text;
    return e;
}

GeminiError GeminiError::invalidURL()
{
    GeminiError e;
    e.m_kind = Kind::InvalidURL;
    return e;
}

GeminiError GeminiError::invalidResponse()
{
    GeminiError e;
    e.m_kind = Kind::InvalidResponse;
    return e;
}

GeminiError GeminiError::transport(QNetworkReply::NetworkError code, const QString &description)
{
    GeminiError e;
    e.m_kind = Kind::Transport;
    e.m_networkError = code;
    e.m_message = description;
    return e;
}

GeminiError GeminiError::timedOut()
{
    // Going through transport() stores both TimeoutError and the text, which description() returns
    // without a prefix.
    return transport(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
}

GeminiError GeminiError::cancelled()
{
    GeminiError e;
    e.m_kind = Kind::Cancelled;
    // Callers recognise a cancel by its kind; the network code only mirrors it.
    e.m_networkError = QNetworkReply::OperationCanceledError;
    e.m_message = QStringLiteral("cancelled");
    return e;
}

QString GeminiError::description() const
{
    switch (m_kind) {
    case Kind::ApiError:
        // The number and text are joined by concatenation, so a "%1" inside the server's message
        // stays as it is.
        return QStringLiteral("API error (") + QString::number(m_statusCode) + QStringLiteral("): ") + m_message;
    case Kind::ParsingError:
        return QStringLiteral("Failed to parse response: ") + m_message;
    case Kind::InvalidURL:
        return QStringLiteral("Invalid API URL");
    case Kind::InvalidResponse:
        return QStringLiteral("Invalid response from server");
    case Kind::Transport:
    case Kind::Cancelled:
        return m_message;
    }
    return m_message;
}

bool GeminiError::operator==(const GeminiError &other) const
{
    // Two API errors with equal messages but statuses 500 and 503 are different.
    return m_kind == other.m_kind && m_statusCode == other.m_statusCode && m_message == other.m_message
        && m_networkError == other.m_networkError;
}
