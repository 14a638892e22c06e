#pragma once

#include <QMetaType>
#include <QNetworkReply>
#include <QString>

// The backend client's error. The first four kinds are the backend's own failures; a transport
// failure (no connection, time-out, reset) and a cancellation are carried through unchanged so
// callers can tell them apart: only a cancellation stays silent.
class GeminiError
{
public:
    enum class Kind {
        ApiError,
        ParsingError,
        InvalidURL,
        InvalidResponse,
        Transport,
        Cancelled,
    };

    GeminiError() = default;

    static GeminiError apiError(int statusCode, const QString &message);
    static GeminiError parsingError(const QString &text);
    static GeminiError invalidURL();
    static GeminiError invalidResponse();
    // A transport failure with the transport's own description.
    static GeminiError transport(QNetworkReply::NetworkError code, const QString &description);
    // No bytes for a whole time-out interval: shown to the user, never mistaken for a cancel.
    static GeminiError timedOut();
    static GeminiError cancelled();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    QString message() const { return m_message; }
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    bool isCancellation() const { return m_kind == Kind::Cancelled; }

    // The text the user sees.
    QString description() const;
    QString localizedDescription() const { return description(); }

    bool operator==(const GeminiError &other) const;

private:
    Kind m_kind = Kind::InvalidResponse;
    int m_statusCode = 0;
    QString m_message;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
};

Q_DECLARE_METATYPE(GeminiError)
