#pragma once

#include "core/GeminiError.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <optional>

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
QString sha256Hex(const QByteArray &data);
// HMAC-SHA256 of the UTF-8 bytes of message under the UTF-8 bytes of key, lowercase hex.
QString hmacSHA256Hex(const QString &key, const QString &message);

// The product backend as every client reaches it: its address, the shared key, and requests
// signed with it. Plain http is accepted only for a backend on this machine.
namespace SignedEndpoint {

// A request's idle time-out unless its client sets another.
constexpr int DefaultTimeout = 60000;

// The backend's address without a trailing slash: $CORVANE_BACKEND_URL, else the build's default.
QString backendBaseURL();
// The key shared with the backend: $CORVANE_SIGNING_KEY, else the build's default.
QByteArray signingKey();

// A POST of body to backendBaseURL() + path with the X-Timestamp, X-Nonce and X-Signature
// headers and DefaultTimeout as its transfer time-out. Nothing when the URL does not parse, is
// not http(s), or is plain http to a host that is not loopback; *error then says why.
std::optional<QNetworkRequest> makeSignedRequest(const QString &path, const QByteArray &body,
                                                 GeminiError *error = nullptr);
// HMAC-SHA256 under signingKey() of "timestamp\nnonce\nsha256Hex(body)".
QString signature(const QString &timestamp, const QString &nonce, const QByteArray &body);

bool isLoopbackHost(const QString &host);

}
