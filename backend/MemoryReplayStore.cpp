#include "MemoryReplayStore.h"

#include <QCryptographicHash>
#include <QDebug>

#include <cstring>

MemoryReplayStore::MemoryReplayStore(qint64 epoch, qsizetype capacity)
    : m_epoch(epoch)
    , m_shardCapacity(qMax<qsizetype>(1, capacity / ShardCount))
{
}

ReplayStore::Claim MemoryReplayStore::claim(const QByteArray &nonce, qint64 sentAt, qint64 expiresAt, qint64 nowSeconds)
{
    if (sentAt < m_epoch)
        return Claim::BeforeEpoch;
    // A digest of fixed size, whatever the nonce: two nonces that share one are both refused,
    // never both let through.
    const QByteArray digest = QCryptographicHash::hash(nonce, QCryptographicHash::Sha256);
    Key key;
    std::memcpy(&key.high, digest.constData(), sizeof key.high);
    std::memcpy(&key.low, digest.constData() + sizeof key.high, sizeof key.low);
    Shard &shard = m_shards[key.high % ShardCount];
    // Nonces expiring after this were stamped ahead of the server's clock.
    const qint64 currentExpiry = nowSeconds + (expiresAt - sentAt);
    qint64 forgottenUpTo = 0;
    {
        const std::lock_guard lock(shard.mutex);
        expire(shard, nowSeconds);
        if (expiresAt <= shard.forgottenUpTo)
            return Claim::BeforeEpoch;
        if (shard.keys.contains(key))
            return Claim::Replayed;
        // Requests stamped ahead of the clock may fill at most half of the store, so a current
        // request always finds a second to forget when it is full.
        if (expiresAt > currentExpiry && aheadOf(shard, currentExpiry) >= m_shardCapacity / 2)
            return Claim::Full;
        if (shard.keys.size() < m_shardCapacity) {
            shard.keys.insert(key);
            shard.byExpiry[expiresAt].push_back(key);
            return Claim::Fresh;
        }
        // Full. Only seconds that have come are forgotten, oldest first: forgetting a second still
        // ahead would refuse its timestamps once they are current.
        while (shard.keys.size() >= m_shardCapacity && !shard.byExpiry.empty()
               && shard.byExpiry.begin()->first <= currentExpiry) {
            // The oldest second goes whole, so every timestamp it held is refused from now on.
            const auto oldest = shard.byExpiry.begin();
            for (const Key &forgotten : oldest->second)
                shard.keys.remove(forgotten);
            shard.forgottenUpTo = qMax(shard.forgottenUpTo, oldest->first);
            shard.byExpiry.erase(oldest);
        }
        if (shard.keys.size() >= m_shardCapacity)
            return Claim::Full;
        forgottenUpTo = shard.forgottenUpTo;
        if (expiresAt > shard.forgottenUpTo) {
            shard.keys.insert(key);
            shard.byExpiry[expiresAt].push_back(key);
        }
    }
    reportFull(nowSeconds, forgottenUpTo, expiresAt, sentAt);
    return expiresAt > forgottenUpTo ? Claim::Fresh : Claim::BeforeEpoch;
}

qsizetype MemoryReplayStore::aheadOf(const Shard &shard, qint64 currentExpiry)
{
    // A few seconds at most (the allowed skew), so this is a handful of steps.
    qsizetype ahead = 0;
    for (auto second = shard.byExpiry.upper_bound(currentExpiry); second != shard.byExpiry.end(); ++second)
        ahead += qsizetype(second->second.size());
    return ahead;
}

void MemoryReplayStore::expire(Shard &shard, qint64 nowSeconds)
{
    while (!shard.byExpiry.empty() && shard.byExpiry.begin()->first < nowSeconds) {
        for (const Key &expired : shard.byExpiry.begin()->second)
            shard.keys.remove(expired);
        shard.byExpiry.erase(shard.byExpiry.begin());
    }
}

void MemoryReplayStore::reportFull(qint64 nowSeconds, qint64 forgottenUpTo, qint64 expiresAt, qint64 sentAt)
{
    // Once a minute at most, so a flood does not become a flood of log lines.
    qint64 last = m_lastFullReport.load();
    if (nowSeconds - last < 60 || !m_lastFullReport.compare_exchange_strong(last, nowSeconds))
        return;
    // The window is the same for every nonce: what was forgotten is this many seconds older.
    const qint64 refusedBefore = sentAt + (forgottenUpTo - expiresAt) + 1;
    qWarning().noquote() << QStringLiteral("[Backend] replay store full (%1 nonces): forgetting the oldest; "
                                           "timestamps older than %2 s are refused")
                                .arg(m_shardCapacity * ShardCount)
                                .arg(nowSeconds - refusedBefore);
}

qsizetype MemoryReplayStore::size(qint64 nowSeconds)
{
    qsizetype total = 0;
    for (Shard &shard : m_shards) {
        const std::lock_guard lock(shard.mutex);
        expire(shard, nowSeconds);
        total += shard.keys.size();
    }
    return total;
}
