#pragma once

#include "core/GeminiError.h"
#include "core/GenerateCall.h"
#include "core/InstallCheckIn.h"
#include "core/SignedEndpoint.h"
#include "core/TaggedOutputParser.h"
#include "platform/SharedInstance.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class QNetworkAccessManager;

// The client of the product backend: the streamed generate call and the daily install
// check-in over one network access manager, with the signed endpoint's and the parsers'
// operations under the client's name. Main thread only.
class GeminiService : public QObject
{
    Q_OBJECT
public:
    static GeminiService &shared() { return SharedInstance<GeminiService>::get(); }

    static QString backendBaseURL() { return SignedEndpoint::backendBaseURL(); }
    static QByteArray signingKey() { return SignedEndpoint::signingKey(); }
    static std::optional<QNetworkRequest> makeSignedRequest(const QString &path, const QByteArray &body,
                                                            GeminiError *error = nullptr)
    {
        return SignedEndpoint::makeSignedRequest(path, body, error);
    }
    static QString signature(const QString &timestamp, const QString &nonce, const QByteArray &body)
    {
        return SignedEndpoint::signature(timestamp, nonce, body);
    }

    static QUuid installID() { return InstallCheckIn::installID(); }
    static QString installIDText() { return InstallCheckIn::installIDText(); }
    static QString checkInDay(const QDateTime &now) { return InstallCheckIn::checkInDay(now); }
    static QString osVersion() { return InstallCheckIn::osVersion(); }
    static QString osVersion(const QString &productVersion, const QString &kernelVersion)
    {
        return InstallCheckIn::osVersion(productVersion, kernelVersion);
    }

    static std::optional<QString> extractText(const QString &json) { return GenerateCall::extractText(json); }

    // A signed POST of the payload to "/api/generate"; sending starts at once and what comes
    // back arrives through the call's signals.
    GenerateCall *generate(const QJsonObject &payload);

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

    // Test hooks, reset with the shared instance: the requests' idle time-out (0: the usual
    // one) and the version and build the check-in reports.
    void setRequestTimeoutForTesting(int milliseconds);
    void setBundleInfoForTesting(const QString &appVersion, const QString &build);

Q_SIGNALS:
    // Emitted when a check-in ends, whether it sent nothing, stored the day or failed.
    void checkInCompleted();

private:
    friend class SharedInstance<GeminiService>;
    GeminiService();

    QNetworkAccessManager *m_network;
    InstallCheckIn *m_checkIn;
    int m_requestTimeout = 0;
};
