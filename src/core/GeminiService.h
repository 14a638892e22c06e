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

    static QUuid installID() { return InstallCheckIn::installID(); }

    // A signed POST of the payload to "/api/generate"; sending starts on the next turn and what
    // comes back arrives through the call's signals.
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

    // Test hook, reset with the shared instance: the version and build the check-in reports.
    void setBundleInfoForTesting(const QString &appVersion, const QString &build);

Q_SIGNALS:
    // Emitted when a check-in ends, whether it sent nothing, stored the day or failed.
    void checkInCompleted();

private:
    friend class SharedInstance<GeminiService>;
    GeminiService();

    QNetworkAccessManager *m_network;
    InstallCheckIn *m_checkIn;
};
