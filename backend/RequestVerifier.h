#pragma once

#include "ReplayStore.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Checks the signature headers of a request exactly as the client makes them: HMAC-SHA256 under
// the shared key over "timestamp\nnonce\nsha256hex(body)", a timestamp near the server's clock
// and a nonce not seen inside that window.
class RequestVerifier
{
public:
    enum class Result { Accepted, MissingHeaders, BadTimestamp, Stale, BadSignature, Replayed, StoreUnavailable };

    // Without a store the nonces are kept in this process's memory.
    explicit RequestVerifier(const QByteArray &key, std::shared_ptr<ReplayStore> store = {},
                             qint64 windowSeconds = 300);

    // Records the nonce only when everything else holds, so unsigned traffic cannot use up nonces.
    Result verify(const QByteArray &timestamp, const QByteArray &nonce, const QByteArray &signature,
                  const QByteArray &body, qint64 nowSeconds);

    // The status and short reason sent back for a refusal.
    static int status(Result result);
    static QString reason(Result result);

    // The signature the client must send, lowercase hex.
    static QByteArray expectedSignature(const QByteArray &key, const QByteArray &timestamp, const QByteArray &nonce,
                                        const QByteArray &body);

    qint64 windowSeconds() const { return m_window; }

    const ReplayStore &store() const { return *m_store; }

private:
    QByteArray m_key;
    std::shared_ptr<ReplayStore> m_store;
    qint64 m_window;
};
