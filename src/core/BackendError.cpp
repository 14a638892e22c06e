/*
 * Builds each kind of backend error through a static factory and turns it into the text the user
 * reads. A factory starts from a default object and sets only the fields its kind uses, leaving
 * the others at status 0, an empty message and NoError. description() then chooses its wording by
 * kind.
 */
#include "core/BackendError.h"

BackendError BackendError::apiError(int statusCode, const QString &message)
{
    BackendError e;
    e.m_kind = Kind::ApiError;
    e.m_statusCode = statusCode;
    e.m_message = message;
    return e;
}

BackendError BackendError::parsingError(const QString &text)
{
    BackendError e;
    e.m_kind = Kind::ParsingError;
    e.m_message = text;
    return e;
}

BackendError BackendError::invalidURL()
{
    BackendError e;
    e.m_kind = Kind::InvalidURL;
    return e;
}

BackendError BackendError::invalidResponse()
{
    BackendError e;
    e.m_kind = Kind::InvalidResponse;
    return e;
}

BackendError BackendError::transport(QNetworkReply::NetworkError code, const QString &description)
{
    BackendError e;
    e.m_kind = Kind::Transport;
    e.m_networkError = code;
    e.m_message = description;
    return e;
}

BackendError BackendError::timedOut()
{
    // The kind is Transport, so isCancellation() stays false and the time-out is not silenced like
    // a cancel.
    return transport(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
}

BackendError BackendError::cancelled()
{
    BackendError e;
    e.m_kind = Kind::Cancelled;
    e.m_networkError = QNetworkReply::OperationCanceledError;
    e.m_message = QStringLiteral("cancelled");
    return e;
}

QString BackendError::description() const
{
    switch (m_kind) {
    case Kind::ApiError:
        // Status 503 with the message "busy" reads "API error (503): busy".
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
    // Reached only when m_kind holds a value outside the enum, since every enumerator returns
    // above.
    return m_message;
}

bool BackendError::operator==(const BackendError &other) const
{
    return m_kind == other.m_kind && m_statusCode == other.m_statusCode && m_message == other.m_message
        && m_networkError == other.m_networkError;
}
