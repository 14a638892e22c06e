#pragma once

#include <QByteArray>
#include <QString>

// Remembers the nonces of accepted requests until their timestamps have left the window.
// Implementations are safe to call from several threads.
class ReplayStore
{
public:
    enum class Claim { Fresh, Replayed, Unavailable };

    virtual ~ReplayStore() = default;

    // Records the nonce unless it is already there; it is kept at least until expiresAt.
    virtual Claim claim(const QByteArray &nonce, qint64 expiresAt, qint64 nowSeconds) = 0;
    virtual QString describe() const = 0;
};
