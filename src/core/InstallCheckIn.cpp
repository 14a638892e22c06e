/*
 * Sends the backend a small signed report about the installation and remembers the build and day
 * it was accepted for. run() ends at once when both remembered values match the current ones;
 * otherwise it posts the report, discards the answer under a size limit and stores the pair only
 * after a 200 that arrived without a transfer error. Its paths all end in completed(), either
 * directly or when the reply finishes.
 */
#include "core/InstallCheckIn.h"
#include "core/CoreLog.h"

#include "core/PreferenceKeys.h"
#include "core/StreamedCall.h"

#include "BuildConfig.h"

#include "core/GeminiError.h"
#include "core/JsonCoding.h"
#include "core/NetworkReplies.h"
#include "core/SignedEndpoint.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSysInfo>

#include <memory>

InstallCheckIn::InstallCheckIn(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_appVersion(QStringLiteral(CORVANE_VERSION))
    , m_build(QStringLiteral(CORVANE_BUILD))
{
}

void InstallCheckIn::setBundleInfo(const QString &appVersion, const QString &build)
{
    m_appVersion = appVersion;
    m_build = build;
}

// A stored text that is not a canonical UUID is treated like a missing one: a new id is made and
// overwrites it.
QUuid InstallCheckIn::installID()
{
    Preferences &preferences = Preferences::shared();
    if (const std::optional<QString> stored = preferences.string(PreferenceKeys::installID)) {
        if (const std::optional<QUuid> id = JsonCoding::parseUuid(*stored))
            return *id;
    }
    const QUuid created = QUuid::createUuid();
    preferences.setString(PreferenceKeys::installID, JsonCoding::uuidText(created));
    return created;
}

QString InstallCheckIn::installIDText()
{
    return JsonCoding::uuidText(installID());
}

// The conversion comes before the date is taken, so 23:30 in a zone five hours behind UTC already
// counts as the next day.
QString InstallCheckIn::checkInDay(const QDateTime &now)
{
    return now.toUTC().date().toString(Qt::ISODate);
}

QString InstallCheckIn::osVersion()
{
    return osVersion(QSysInfo::productVersion(), QSysInfo::kernelVersion());
}

QString InstallCheckIn::osVersion(const QString &productVersion, const QString &kernelVersion)
{
    // Anchored at the start only, so whatever follows the numbers is ignored: "6.8.0-45-generic"
    // gives 6.8.0. The second and third numbers may be absent.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    QRegularExpressionMatch match = numbers.match(productVersion);
    // A product version without a leading number, such as an empty one, gives way to the kernel's.
    if (!match.hasMatch())
        match = numbers.match(kernelVersion);
    if (!match.hasMatch())
        return QStringLiteral("0.0.0");
    QStringList parts;
    // Going through a number drops leading zeros, and absent parts become 0: "24.04" gives
    // "24.4.0". A part too large for 64 bits also becomes 0.
    for (int i = 1; i <= 3; ++i)
        parts << (match.captured(i).isEmpty() ? QStringLiteral("0") : QString::number(match.captured(i).toULongLong()));
    return parts.join(QLatin1Char('.'));
}

void InstallCheckIn::run()
{
    // Build and day are fixed here and handed to the reply's handler, so a check-in that runs past
    // midnight is stored under the day it began.
    const QString build = m_build;
    const QString today = checkInDay(Clock::currentDateTimeUtc());

    Preferences &preferences = Preferences::shared();
    // Both must match: a new build reports again on the same day. A value that is not stored
    // equals nothing, so a first run always reports.
    if (preferences.string(PreferenceKeys::checkInBuild) == build
        && preferences.string(PreferenceKeys::checkInDay) == today) {
        Q_EMIT completed();
        return;
    }

    QJsonObject report;
    report.insert(QStringLiteral("install_id"), installIDText());
    report.insert(QStringLiteral("app_version"), m_appVersion);
    report.insert(QStringLiteral("build"), build);
    report.insert(QStringLiteral("os_version"), osVersion());
    // The signature is made over these bytes and the same bytes are posted, so the report must not
    // be serialised a second time.
    const QByteArray body = QJsonDocument(report).toJson(QJsonDocument::Compact);

    GeminiError error;
    std::optional<QNetworkRequest> request =
        SignedEndpoint::makeSignedRequest(QStringLiteral("/api/installs"), body, &error);
    if (!request) {
        qCWarning(lcCore).noquote() << "[Corvane] Check-in failed:" << error.description();
        Q_EMIT completed();
        return;
    }
    // Tests shorten this time-out with the backend calls' one.
    request->setTransferTimeout(StreamedCall::idleTimeout(request->transferTimeout()));

    // Qt's own transfer time-out is fine here: nothing else can cancel a check-in.
    // The answer is not used: it is read and dropped as it arrives, and one that runs past
    // MaxAnswerBytes ends the check-in.
    QNetworkReply *reply = postWithReadBound(m_network, *request, body, StreamedCall::ReadBufferBytes);
    // Shared by the two handlers, which both run after this function has returned.
    auto received = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::readyRead, this, [reply, received] {
        *received += reply->skip(reply->bytesAvailable());
        // An answer of exactly 65536 bytes passes, one byte more aborts. abort() makes the reply
        // finish, so the handler below does the reporting.
        if (*received > MaxAnswerBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, build, today, received] {
        reply->deleteLater();
        // Has to be checked first: the abort leaves OperationCanceledError behind, which would be
        // described below as a time-out.
        if (*received > MaxAnswerBytes) {
            qCWarning(lcCore).noquote() << "[Corvane] Check-in failed: the answer ran past" << MaxAnswerBytes
                                        << "bytes";
            Q_EMIT completed();
            return;
        }
        // Qt reports error statuses as network errors too: those end quietly, only a failed
        // transfer is worth a line.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Only 200 counts. A 204 or a 500 leaves the stored day alone and is not logged here.
        const bool ok = status.isValid() && status.toInt() == 200;
        if (ok && reply->error() == QNetworkReply::NoError) {
            Preferences &preferences = Preferences::shared();
            preferences.setString(PreferenceKeys::checkInBuild, build);
            preferences.setString(PreferenceKeys::checkInDay, today);
        } else if (ok || !status.isValid()) {
            // With oversized answers handled above, a cancelled operation can only be the transfer
            // time-out.
            const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                ? GeminiError::timedOut().description()
                : status.isValid() ? reply->errorString()
                                   : unreachedDescription(reply, QStringLiteral("the backend"));
            qCWarning(lcCore).noquote() << "[Corvane] Check-in failed:" << reason;
        }
        Q_EMIT completed();
    });
}
