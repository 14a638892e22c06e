#include "core/GeminiService.h"

#include "BuildConfig.h"

#include "core/JsonCoding.h"
#include "platform/Preferences.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

namespace {
const QString InstallIDKey = QStringLiteral("installID");
const QString CheckInBuildKey = QStringLiteral("checkInBuild");
const QString CheckInDayKey = QStringLiteral("checkInDay");
constexpr int RequestTimeout = 60000;

int s_requestTimeout = RequestTimeout;
std::optional<std::pair<QString, QString>> s_bundleInfo;
std::function<QDateTime()> s_clock;

QDateTime now()
{
    return s_clock ? s_clock() : QDateTime::currentDateTimeUtc();
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString toHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}
}

QString sha256Hex(const QByteArray &data)
{
    return toHex(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

QString hmacSHA256Hex(const QString &key, const QString &message)
{
    return toHex(QMessageAuthenticationCode::hash(message.toUtf8(), key.toUtf8(), QCryptographicHash::Sha256));
}

GeminiService::GeminiService(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

GeminiService &GeminiService::shared()
{
    static GeminiService *instance = new GeminiService;
    return *instance;
}

QString GeminiService::backendBaseURL()
{
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_BACKEND_URL");
    QString base = fromEnvironment.isEmpty() ? QStringLiteral(CORVANE_DEFAULT_BACKEND_URL) : fromEnvironment;
    // Paths begin with "/": a slash left at the end of the setting would double it.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QByteArray GeminiService::signingKey()
{
    const QByteArray fromEnvironment = qgetenv("CORVANE_SIGNING_KEY");
    return fromEnvironment.isEmpty() ? QByteArrayLiteral(CORVANE_DEFAULT_SIGNING_KEY) : fromEnvironment;
}

std::optional<QNetworkRequest> GeminiService::makeSignedRequest(const QString &path, const QByteArray &body,
                                                                GeminiError *error)
{
    const QString base = backendBaseURL();
    const QUrl url(base + path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool parses = url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (!parses || (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))) {
        // Signed bodies travel in the clear over plain http: only acceptable on this machine.
        if (parses)
            qWarning().noquote() << "[Corvane] Refusing plain http to the backend host" << url.host()
                                 << "- use https for a backend that is not on this machine";
        if (error)
            *error = GeminiError::invalidURL();
        return std::nullopt;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(s_requestTimeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QString timestamp = QString::number(QDateTime::currentSecsSinceEpoch());
    const QString nonce = JsonCoding::uuidText(QUuid::createUuid());
    request.setRawHeader("X-Timestamp", timestamp.toLatin1());
    request.setRawHeader("X-Nonce", nonce.toLatin1());
    request.setRawHeader("X-Signature", signature(timestamp, nonce, body).toLatin1());
    return request;
}

QString GeminiService::signature(const QString &timestamp, const QString &nonce, const QByteArray &body)
{
    const QString message = timestamp + QLatin1Char('\n') + nonce + QLatin1Char('\n') + sha256Hex(body);
    // The key's own bytes: a round trip through QString would alter a key that is not UTF-8.
    return toHex(QMessageAuthenticationCode::hash(message.toUtf8(), signingKey(), QCryptographicHash::Sha256));
}

QUuid GeminiService::installID()
{
    Preferences &preferences = Preferences::standard();
    if (const std::optional<QString> stored = preferences.string(InstallIDKey)) {
        if (const std::optional<QUuid> id = JsonCoding::parseUuid(*stored))
            return *id;
    }
    const QUuid created = QUuid::createUuid();
    preferences.setString(InstallIDKey, JsonCoding::uuidText(created));
    return created;
}

QString GeminiService::installIDText()
{
    return JsonCoding::uuidText(installID());
}

std::optional<QString> GeminiService::extractText(const QString &json)
{
    // A missing level, another type or an empty array all end in an undefined value.
    const QJsonValue text = QJsonDocument::fromJson(json.toUtf8())[QLatin1String("candidates")][0]
        [QLatin1String("content")][QLatin1String("parts")][0][QLatin1String("text")];
    if (!text.isString())
        return std::nullopt;
    return text.toString();
}

GenerateCall *GeminiService::generate(const QJsonObject &payload, GenerateCall::ChunkHandler onChunk)
{
    // Serialise once: the signature must cover exactly the bytes that are sent.
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    GeminiError error;
    const std::optional<QNetworkRequest> request = makeSignedRequest(QStringLiteral("/api/generate"), body, &error);
    if (!request)
        return new GenerateCall(error);
    return new GenerateCall(m_network, *request, body, std::move(onChunk));
}

QString GeminiService::checkInDay(const QDateTime &now)
{
    return now.toUTC().date().toString(Qt::ISODate);
}

QString GeminiService::osVersion()
{
    return osVersion(QSysInfo::productVersion(), QSysInfo::kernelVersion());
}

QString GeminiService::osVersion(const QString &productVersion, const QString &kernelVersion)
{
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    QRegularExpressionMatch match = numbers.match(productVersion);
    if (!match.hasMatch())
        match = numbers.match(kernelVersion);
    if (!match.hasMatch())
        return QStringLiteral("0.0.0");
    QStringList parts;
    for (int i = 1; i <= 3; ++i)
        parts << (match.captured(i).isEmpty() ? QStringLiteral("0") : QString::number(match.captured(i).toULongLong()));
    return parts.join(QLatin1Char('.'));
}

void GeminiService::checkIn()
{
    const QString appVersion = s_bundleInfo ? s_bundleInfo->first : QStringLiteral(CORVANE_VERSION);
    const QString build = s_bundleInfo ? s_bundleInfo->second : QStringLiteral(CORVANE_BUILD);
    const QString today = checkInDay(now());

    Preferences &preferences = Preferences::standard();
    if (preferences.string(CheckInBuildKey) == build && preferences.string(CheckInDayKey) == today) {
        Q_EMIT checkInCompleted();
        return;
    }

    QJsonObject report;
    report.insert(QStringLiteral("install_id"), installIDText());
    report.insert(QStringLiteral("app_version"), appVersion);
    report.insert(QStringLiteral("build"), build);
    report.insert(QStringLiteral("os_version"), osVersion());
    const QByteArray body = QJsonDocument(report).toJson(QJsonDocument::Compact);

    GeminiError error;
    const std::optional<QNetworkRequest> request = makeSignedRequest(QStringLiteral("/api/installs"), body, &error);
    if (!request) {
        qWarning().noquote() << "[Corvane] Check-in failed:" << error.description();
        Q_EMIT checkInCompleted();
        return;
    }

    // Qt's own transfer time-out is fine here: nothing else can cancel a check-in.
    QNetworkReply *reply = m_network->post(*request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, build, today] {
        reply->deleteLater();
        // Qt reports error statuses as network errors too: those end quietly, only a failed
        // transfer is worth a line.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool ok = status.isValid() && status.toInt() == 200;
        if (ok && reply->error() == QNetworkReply::NoError) {
            Preferences &preferences = Preferences::standard();
            preferences.setString(CheckInBuildKey, build);
            preferences.setString(CheckInDayKey, today);
        } else if (ok || !status.isValid()) {
            const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                ? GeminiError::timedOut().description()
                : reply->errorString();
            qWarning().noquote() << "[Corvane] Check-in failed:" << reason;
        }
        Q_EMIT checkInCompleted();
    });
}

void GeminiService::setRequestTimeoutForTesting(int milliseconds)
{
    s_requestTimeout = milliseconds > 0 ? milliseconds : RequestTimeout;
}

void GeminiService::setBundleInfoForTesting(const QString &appVersion, const QString &build)
{
    s_bundleInfo = std::make_pair(appVersion, build);
}

void GeminiService::setClockForTesting(std::function<QDateTime()> clock)
{
    s_clock = std::move(clock);
}
