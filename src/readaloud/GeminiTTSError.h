#pragma once

#include "core/BackendError.h"

#include <QMetaType>
#include <QNetworkReply>
#include <QString>

// The speech service client's error. The first four kinds are the service's own answers; a
// bad service address, a transport failure and a cancellation are carried through so that
// callers can tell them apart: only a cancellation stays silent.
class GeminiTTSError
{
public:
    enum class Kind { Api, InvalidKey, InvalidResponse, NoAudio, InvalidURL, Transport, Cancelled };

    GeminiTTSError() = default;

    static GeminiTTSError api(const QString &message);
    static GeminiTTSError invalidKey(const QString &message);
    static GeminiTTSError invalidResponse();
    static GeminiTTSError noAudio();
    static GeminiTTSError invalidURL();
    static GeminiTTSError transport(QNetworkReply::NetworkError code, const QString &description);
    static GeminiTTSError timedOut();
    static GeminiTTSError cancelled();
    // A failed backend call in the speech client's wording.
    static GeminiTTSError from(const BackendError &error);

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    bool isCancellation() const { return m_kind == Kind::Cancelled; }

    // The text the user sees.
    QString errorDescription() const;
    QString localizedDescription() const { return errorDescription(); }

    bool operator==(const GeminiTTSError &other) const = default;

private:
    GeminiTTSError(Kind kind, const QString &message)
        : m_kind(kind)
        , m_message(message)
    {
    }

    Kind m_kind = Kind::InvalidResponse;
    QString m_message;
};

Q_DECLARE_METATYPE(GeminiTTSError)
