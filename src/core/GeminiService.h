#pragma once

#include "core/GeminiError.h"
#include "core/GenerateCall.h"
#include "core/TaggedOutputParser.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
QString sha256Hex(const QByteArray &data);
// HMAC-SHA256 of the UTF-8 bytes of message under the UTF-8 bytes of key, lowercase hex.
QString hmacSHA256Hex(const QString &key, const QString &message);

// The client of the product backend: signed requests, the streamed generate call and the daily
// install check-in. Main thread only; one shared instance holds the network access manager.
class GeminiService : public QObject
{
    Q_OBJECT
public:
    static GeminiService &shared();

    // The backend's address without a trailing slash: $CORVANE_BACKEND_URL, else the build's default.
    static QString backendBaseURL();
    // The key shared with the backend: $CORVANE_SIGNING_KEY, else the build's default.
    static QByteArray signingKey();

    // A POST of body to backendBaseURL() + path with the X-Timestamp, X-Nonce and X-Signature
    // headers. Nothing when the URL does not parse, is not http(s), or is plain http to a host that
    // is not loopback; *error then says why.
    static std::optional<QNetworkRequest> makeSignedRequest(const QString &path, const QByteArray &body,
                                                            GeminiError *error = nullptr);
    static QString signature(const QString &timestamp, const QString &nonce, const QByteArray &body);

    // The install's UUID from the preferences, created and stored on first use.
    static QUuid installID();
    // Its canonical upper-case text, as the backend receives it.
    static QString installIDText();

    // The text of one data line's first part of its first candidate, or nothing.
    static std::optional<QString> extractText(const QString &json);

    // Posts the payload to "/api/generate" and streams the reply; see GenerateCall.
    GenerateCall *generate(const QJsonObject &payload, GenerateCall::ChunkHandler onChunk);

    // The tagged-output parsers, under the client's name.
    static TaggedOutputParser::RefineOutput parseRefineOutput(const QString &text)
    {
        return TaggedOutputParser::parseRefineOutput(text);
    }
    static RichTranslationResponse parseTranslateOutput(const QString &text)
    {
        return TaggedOutputParser::parseTranslateOutput(text);
    }

    // Reports the install once per build and UTC day; never fails visibly.
    void checkIn();

    // The day's form in "checkInDay": the UTC calendar date.
    static QString checkInDay(const QDateTime &now);
    // The operating system's version as three numbers, "major.minor.patch": the distribution's
    // version when it has one, else the kernel's.
    static QString osVersion();
    static QString osVersion(const QString &productVersion, const QString &kernelVersion);

    // Test hooks: the requests' idle time-out (0: the real one), the build values and the clock.
    static void setRequestTimeoutForTesting(int milliseconds);
    static void setBundleInfoForTesting(const QString &appVersion, const QString &build);
    static void setClockForTesting(std::function<QDateTime()> clock);

Q_SIGNALS:
    // Emitted when a check-in ends, whether it sent nothing, stored the day or failed.
    void checkInCompleted();

private:
    explicit GeminiService(QObject *parent = nullptr);

    QNetworkAccessManager *m_network;
};
