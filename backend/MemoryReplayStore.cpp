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
    {
        const std::lock_guard lock(shard.mutex);
        expire(shard, nowSeconds);
        if (shard.keys.contains(key))
            return Claim::Replayed;
        if (shard.keys.size() < m_shardCapacity) {
            shard.keys.insert(key);
            shard.byExpiry[expiresAt].push_back(key);
            return Claim::Fresh;
        }
    }
    reportFull(nowSeconds);
    return Claim::Full;
}

void MemoryReplayStore::expire(Shard &shard, qint64 nowSeconds)
{
    while (!shard.byExpiry.empty() && shard.byExpiry.begin()->first < nowSeconds) {
        for (const Key &expired : shard.byExpiry.begin()->second)
            shard.keys.remove(expired);
        shard.byExpiry.erase(shard.byExpiry.begin());
    }
}

void MemoryReplayStore::reportFull(qint64 nowSeconds)
{
    // Once a minute at most, so a flood does not become a flood of log lines.
    qint64 last = m_lastFullReport.load();
    if (nowSeconds - last < 60 || !m_lastFullReport.compare_exchange_strong(last, nowSeconds))
        return;
    qWarning().noquote() << QStringLiteral("[Backend] replay store full (%1 nonces): signed requests get 503 until "
                                           "older ones expire")
                                .arg(m_shardCapacity * ShardCount);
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
