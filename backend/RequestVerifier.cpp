/*
 * Accepts or refuses a request in two steps: checkSignature() tests the headers, the time and the
 * HMAC without touching the store, then the nonce is claimed there. verify() runs both in one
 * call. A caller that must not wait uses checkSignature(), then claimLater(), and turns the
 * store's answer into a Result with fromClaim(). status() and reason() make the reply from that
 * Result.
 */
#include "RequestVerifier.h"

#include "MemoryReplayStore.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace {
// At most 18 digits: the largest such number, just under 10^18, lies well below the qint64 limit
// of about 9.2 * 10^18, so toLongLong() cannot overflow. Signs and spaces, which toLongLong()
// would accept, are refused here.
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
    // This early return tells only about the length, and the expected signature is always 64 hex
    // digits.
    if (a.size() != b.size())
        return false;
    // A differing bit stays set through every later OR, so zero at the end means that all byte
    // pairs matched.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}
}

// A null store is replaced here, so the other methods can use m_store without a check.
RequestVerifier::RequestVerifier(const QByteArray &key, std::shared_ptr<ReplayStore> store, qint64 windowSeconds)
    : m_key(key)
    , m_store(store ? std::move(store) : std::make_shared<MemoryReplayStore>())
    , m_window(windowSeconds)
{
}

// The body goes in as its hash. A checked timestamp is digits only and the hash is always 64
// characters, so the three parts stay distinct even if the nonce holds a line break.
QByteArray RequestVerifier::expectedSignature(const QByteArray &key, const QByteArray &timestamp,
                                              const QByteArray &nonce, const QByteArray &body)
{
    const QByteArray bodyHash = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    const QByteArray message = timestamp + '\n' + nonce + '\n' + bodyHash;
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

RequestVerifier::Result RequestVerifier::checkSignature(const QByteArray &timestamp, const QByteArray &nonce,
                                                        const QByteArray &signature, const QByteArray &body,
                                                        qint64 nowSeconds) const
{
    if (timestamp.isEmpty() || nonce.isEmpty() || signature.isEmpty())
        return Result::MissingHeaders;
    if (!isDecimal(timestamp) || nonce.size() > MaxNonceLength)
        return Result::BadTimestamp;
    const qint64 sentAt = timestamp.toLongLong();
    // With a window of 300 and the clock at 1000, timestamps from 700 to 1005 pass. A window
    // shorter than MaxFutureSkew limits the future side too.
    if (sentAt < nowSeconds - m_window || sentAt > nowSeconds + qMin(m_window, MaxFutureSkew))
        return Result::Stale;
    // toHex() gives lowercase, so a signature sent in capitals is lowered before the comparison.
    if (!constantTimeEquals(signature.toLower(), expectedSignature(m_key, timestamp, nonce, body)))
        return Result::BadSignature;
    return Result::Accepted;
}

// Call it only with values checkSignature() accepted: the conversion below does not check for
// errors. Timestamp 1000 with a window of 300 is kept until 1300.
void RequestVerifier::claimLater(ReplayCheck *check, const QByteArray &timestamp, const QByteArray &nonce,
                                 qint64 nowSeconds)
{
    // Kept until the timestamp has left the window.
    const qint64 sentAt = timestamp.toLongLong();
    m_store->claimLater(check, nonce, sentAt, sentAt + m_window, nowSeconds);
}

RequestVerifier::Result RequestVerifier::fromClaim(ReplayCheck::Claim claim)
{
    switch (claim) {
    case ReplayCheck::Claim::Fresh:
        return Result::Accepted;
    case ReplayCheck::Claim::Replayed:
        return Result::Replayed;
    case ReplayCheck::Claim::BeforeEpoch:
        return Result::BeforeEpoch;
    case ReplayCheck::Claim::Full:
        return Result::StoreFull;
    case ReplayCheck::Claim::Unavailable:
        return Result::StoreUnavailable;
    }
    // Reached only by a value outside the enum, which is then refused. Leaving out a default lets
    // the compiler warn when a new Claim has no case.
    return Result::StoreUnavailable;
}

RequestVerifier::Result RequestVerifier::verify(const QByteArray &timestamp, const QByteArray &nonce,
                                                const QByteArray &signature, const QByteArray &body, qint64 nowSeconds)
{
    const Result signatureCheck = checkSignature(timestamp, nonce, signature, body, nowSeconds);
    if (signatureCheck != Result::Accepted)
        return signatureCheck;
    const qint64 sentAt = timestamp.toLongLong();
    return fromClaim(m_store->claim(nonce, sentAt, sentAt + m_window, nowSeconds));
}

int RequestVerifier::status(Result result)
{
    switch (result) {
    case Result::Accepted:
        return 200;
    // These two say nothing about the request itself, so they get a server error; other refusals,
    // including a Result added later, fall to 401.
    case Result::StoreUnavailable:
    case Result::StoreFull:
        return 503;
    default:
        return 401;
    }
}

QString RequestVerifier::reason(Result result, qint64 aheadSeconds) const
{
    switch (result) {
    case Result::Accepted:
        return QString();
    case Result::MissingHeaders:
        return QStringLiteral("missing signature headers");
    case Result::BadTimestamp:
        return QStringLiteral("malformed signature headers");
    case Result::Stale:
        // Each direction names its own limit: 12 reads as 12 s ahead with at most 5 allowed, -400
        // as 400 s behind with at most 300, given the default window.
        if (aheadSeconds > 0)
            return QStringLiteral("this computer's clock is %1 s ahead of the server's (at most %2 s allowed)")
                .arg(aheadSeconds)
                .arg(qMin(m_window, MaxFutureSkew));
        return QStringLiteral("this computer's clock is %1 s behind the server's (at most %2 s allowed)")
            .arg(-aheadSeconds)
            .arg(m_window);
    case Result::BadSignature:
        return QStringLiteral("invalid signature");
    case Result::Replayed:
        return QStringLiteral("nonce already used");
    case Result::BeforeEpoch:
        return QStringLiteral("timestamp from before the replay record began");
    case Result::StoreFull:
        return QStringLiteral("replay check full, try again later");
    case Result::StoreUnavailable:
        return QStringLiteral("replay check unavailable, try again later");
    }
    return QStringLiteral("unauthorized");
}
