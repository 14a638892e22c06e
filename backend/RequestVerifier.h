#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Checks the signature headers of a request exactly as the client makes them: HMAC-SHA256 under
// the shared key over "timestamp\nnonce\nsha256hex(body)", a timestamp near the server's clock
// and a nonce not seen inside that window.
class RequestVerifier
{
public:
    enum class Result { Accepted, MissingHeaders, BadTimestamp, Stale, BadSignature, Replayed };

    explicit RequestVerifier(const QByteArray &key, qint64 windowSeconds = 300);

    // Records the nonce only when everything else holds, so unsigned traffic cannot use up nonces.
    Result verify(const QByteArray &timestamp, const QByteArray &nonce, const QByteArray &signature,
                  const QByteArray &body, qint64 nowSeconds);

    // The short reason sent back with a 401.
    static QString reason(Result result);

    // The signature the client must send, lowercase hex.
    static QByteArray expectedSignature(const QByteArray &key, const QByteArray &timestamp, const QByteArray &nonce,
                                        const QByteArray &body);

    qint64 windowSeconds() const { return m_window; }

private:
    void forgetExpiredNonces(qint64 nowSeconds);

    QByteArray m_key;
    qint64 m_window;
    // Nonce -> its request's timestamp; kept until that timestamp has left the window.
    QHash<QByteArray, qint64> m_seenNonces;
};
