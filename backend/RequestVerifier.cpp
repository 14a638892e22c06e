#include "RequestVerifier.h"

#include "MemoryReplayStore.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace {
constexpr qsizetype MaxNonceLength = 128;

bool isDecimal(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Compares without stopping at the first difference, so timing tells nothing about the key.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}
}

RequestVerifier::RequestVerifier(const QByteArray &key, std::shared_ptr<ReplayStore> store, qint64 windowSeconds)
    : m_key(key)
    , m_store(store ? std::move(store) : std::make_shared<MemoryReplayStore>())
    , m_window(windowSeconds)
{
}

QByteArray RequestVerifier::expectedSignature(const QByteArray &key, const QByteArray &timestamp,
                                              const QByteArray &nonce, const QByteArray &body)
{
    const QByteArray bodyHash = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    const QByteArray message = timestamp + '\n' + nonce + '\n' + bodyHash;
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

RequestVerifier::Result RequestVerifier::verify(const QByteArray &timestamp, const QByteArray &nonce,
                                                const QByteArray &signature, const QByteArray &body,
                                                qint64 nowSeconds)
{
    if (timestamp.isEmpty() || nonce.isEmpty() || signature.isEmpty())
        return Result::MissingHeaders;
    if (!isDecimal(timestamp) || nonce.size() > MaxNonceLength)
        return Result::BadTimestamp;
    const qint64 sentAt = timestamp.toLongLong();
    if (sentAt < nowSeconds - m_window || sentAt > nowSeconds + m_window)
        return Result::Stale;
    if (!constantTimeEquals(signature.toLower(), expectedSignature(m_key, timestamp, nonce, body)))
        return Result::BadSignature;
    // Kept until the timestamp has left the window: up to twice the window for one from the future.
    switch (m_store->claim(nonce, sentAt + m_window, nowSeconds)) {
    case ReplayStore::Claim::Fresh:
        return Result::Accepted;
    case ReplayStore::Claim::Replayed:
        return Result::Replayed;
    case ReplayStore::Claim::Unavailable:
        return Result::StoreUnavailable;
    }
    return Result::StoreUnavailable;
}

int RequestVerifier::status(Result result)
{
    switch (result) {
    case Result::Accepted:
        return 200;
    case Result::StoreUnavailable:
        return 503;
    default:
        return 401;
    }
}

QString RequestVerifier::reason(Result result)
{
    switch (result) {
    case Result::Accepted:
        return QString();
    case Result::MissingHeaders:
        return QStringLiteral("missing signature headers");
    case Result::BadTimestamp:
        return QStringLiteral("malformed signature headers");
    case Result::Stale:
        return QStringLiteral("timestamp outside the allowed window");
    case Result::BadSignature:
        return QStringLiteral("invalid signature");
    case Result::Replayed:
        return QStringLiteral("nonce already used");
    case Result::StoreUnavailable:
        return QStringLiteral("replay check unavailable, try again later");
    }
    return QStringLiteral("unauthorized");
}
