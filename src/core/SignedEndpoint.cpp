/*
 * Finds the backend's address and key, and builds requests the backend can check against that key.
 * makeSignedRequest() joins address and path, refuses unusable URLs before anything is signed,
 * then sets a timestamp, a nonce and the signature() over both and the body's hash. Address and
 * key are read from the environment on each call and nothing is cached, so a changed variable
 * affects the next request.
 */
#include "core/SignedEndpoint.h"
#include "core/CoreLog.h"

#include "BuildConfig.h"

#include "core/JsonCoding.h"
#include "platform/Clock.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QUuid>

namespace {
// Two lowercase digits per byte: a 32-byte SHA-256 digest becomes 64 characters.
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

namespace SignedEndpoint {

QString backendBaseURL()
{
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_BACKEND_URL");
    // A variable that is set but empty counts as unset.
    QString base = fromEnvironment.isEmpty() ? QStringLiteral(CORVANE_DEFAULT_BACKEND_URL) : fromEnvironment;
    // Paths begin with "/": a slash left at the end of the setting would double it.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QByteArray signingKey()
{
    const QByteArray fromEnvironment = qgetenv("CORVANE_SIGNING_KEY");
    return fromEnvironment.isEmpty() ? QByteArrayLiteral(CORVANE_DEFAULT_SIGNING_KEY) : fromEnvironment;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only a literal IP address parses here. Any other host name leaves the address null and is
    // answered false without a DNS lookup.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QNetworkRequest> makeSignedRequest(const QString &path, const QByteArray &body, GeminiError *error)
{
    // Strict mode rejects a malformed address or path instead of repairing it, so a bad setting
    // ends in the error below.
    const QUrl url(backendBaseURL() + path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool parses =
        url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (!parses || (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))) {
        // Signed bodies travel in the clear over plain http: only acceptable on this machine.
        if (parses)
            qCWarning(lcCore).noquote() << "[Corvane] Refusing plain http to the backend host" << url.host()
                                        << "- use https for a backend that is not on this machine";
        // Every refusal gives this same error; only the warning above tells plain http apart from
        // a URL that does not parse.
        if (error)
            *error = GeminiError::invalidURL();
        return std::nullopt;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(DefaultTimeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Timestamp and nonce are made once and used for both the headers and the signature. Making
    // either anew for one of them would leave a signature that does not match its headers.
    const QString timestamp = QString::number(Clock::currentSecsSinceEpoch());
    const QString nonce = JsonCoding::uuidText(QUuid::createUuid());
    request.setRawHeader("X-Timestamp", timestamp.toLatin1());
    request.setRawHeader("X-Nonce", nonce.toLatin1());
    // The request carries only the signature, not the body, so the caller must post exactly these
    // bytes. Serializing the JSON again could change them and break the match.
    request.setRawHeader("X-Signature", signature(timestamp, nonce, body).toLatin1());
    return request;
}

QString signature(const QString &timestamp, const QString &nonce, const QByteArray &body)
{
    // The body enters as its hex digest, so the message stays three lines of plain text even when
    // the body is binary or contains line feeds.
    const QString message = timestamp + QLatin1Char('\n') + nonce + QLatin1Char('\n') + sha256Hex(body);
    // The key's own bytes: a round trip through QString would alter a key that is not UTF-8.
    return toHex(QMessageAuthenticationCode::hash(message.toUtf8(), signingKey(), QCryptographicHash::Sha256));
}

}
