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
    enum class Result {
        Accepted,
        MissingHeaders,
        BadTimestamp,
        Stale,
        BadSignature,
        Replayed,
        BeforeEpoch,
        StoreFull,
        StoreUnavailable,
    };

    // Nonces are kept, so their size is bounded; a timestamp may lie this far in the future
    // (clocks differ a little), which also bounds how long a nonce must be kept.
    static constexpr qsizetype MaxNonceLength = 64;
    static constexpr qint64 MaxFutureSkew = 5;

    // Without a store the nonces are kept in this process's memory.
    explicit RequestVerifier(const QByteArray &key, std::shared_ptr<ReplayStore> store = {},
                             qint64 windowSeconds = 300);

    // Records the nonce only when everything else holds, so unsigned traffic cannot use up nonces.
    // Waits for the store when it answers later (Redis): not for a server's worker threads.
    Result verify(const QByteArray &timestamp, const QByteArray &nonce, const QByteArray &signature,
                  const QByteArray &body, qint64 nowSeconds);
    // Everything but the nonce: when Accepted, claimLater() asks the store.
    Result checkSignature(const QByteArray &timestamp, const QByteArray &nonce, const QByteArray &signature,
                          const QByteArray &body, qint64 nowSeconds) const;
    void claimLater(ReplayCheck *check, const QByteArray &timestamp, const QByteArray &nonce, qint64 nowSeconds);
    static Result fromClaim(ReplayCheck::Claim claim);

    // The status and short reason sent back for a refusal. For Stale, aheadSeconds is how far the
    // request's timestamp is ahead of the server's clock (negative: behind), so the user learns
    // that their clock is off and by how much.
    static int status(Result result);
    QString reason(Result result, qint64 aheadSeconds = 0) const;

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
