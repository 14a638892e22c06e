#pragma once

#include <QMetaType>
#include <QNetworkReply>
#include <QString>

// The error of every call to a backend (the product's backend, the speech service). The first
// four kinds are the service's own failures; a transport failure (no connection, time-out,
// reset) and a cancellation are carried through unchanged so callers can tell them apart: only a
// cancellation stays silent. The product backend's client knows it as BackendError; the speech
// and assistant clients wrap it in errors of their own wording.
class BackendError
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

    BackendError() = default;

    static BackendError apiError(int statusCode, const QString &message);
    static BackendError parsingError(const QString &text);
    static BackendError invalidURL();
    static BackendError invalidResponse();
    // A transport failure with the transport's own description.
    static BackendError transport(QNetworkReply::NetworkError code, const QString &description);
    // No bytes for a whole time-out interval: shown to the user, never mistaken for a cancel.
    static BackendError timedOut();
    static BackendError cancelled();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    QString message() const { return m_message; }
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    bool isCancellation() const { return m_kind == Kind::Cancelled; }

    // The text the user sees.
    QString description() const;
    QString localizedDescription() const { return description(); }

    bool operator==(const BackendError &other) const;

private:
    Kind m_kind = Kind::InvalidResponse;
    int m_statusCode = 0;
    QString m_message;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
};

Q_DECLARE_METATYPE(BackendError)

using GeminiError = BackendError;
