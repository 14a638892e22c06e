#pragma once

#include "ReplayStore.h"

#include <QSet>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

// The nonces of one process, kept as 128-bit digests in shards with a lock each, so workers
// rarely wait on one another; each shard drops its expired nonces by the second they expire in,
// so a request costs the same however much traffic came before it. The store holds at most
// `capacity` nonces: when a shard is full it forgets its oldest second of nonces and from then on
// refuses timestamps as old as those, so a flood can neither make replays pass nor lock out
// current requests. Only seconds that have come are forgotten, and timestamps ahead of the clock
// may hold half a shard at most (beyond it they get Full), so a flood stamped ahead cannot move
// the refused seconds past the current one.
class MemoryReplayStore : public ReplayStore
{
public:
    static constexpr qsizetype DefaultCapacity = 1'000'000;

    // Timestamps before epoch (seconds since 1970) are refused: requests from before this store
    // began may have been seen by a process before it. 0: no such limit.
    explicit MemoryReplayStore(qint64 epoch = 0, qsizetype capacity = DefaultCapacity);

    Claim claim(const QByteArray &nonce, qint64 sentAt, qint64 expiresAt, qint64 nowSeconds) override;
    QString describe() const override { return QStringLiteral("memory"); }

    // The nonces still kept at that moment.
    qsizetype size(qint64 nowSeconds);
    qint64 epoch() const { return m_epoch; }

private:
    struct Key
    {
        quint64 high = 0;
        quint64 low = 0;
        bool operator==(const Key &other) const { return high == other.high && low == other.low; }
    };
    friend size_t qHash(const Key &key, size_t seed) { return size_t(key.low) ^ seed; }

    struct Shard
    {
        mutable std::mutex mutex;
        QSet<Key> keys;
        std::map<qint64, std::vector<Key>> byExpiry;
        // Nonces expiring at or before this were forgotten early: their timestamps are refused.
        qint64 forgottenUpTo = 0;
    };
    static constexpr int ShardCount = 16;

    static void expire(Shard &shard, qint64 nowSeconds);
    // The nonces of the shard stamped ahead of the server's clock.
    static qsizetype aheadOf(const Shard &shard, qint64 currentExpiry);
    void reportFull(qint64 nowSeconds, qint64 forgottenUpTo, qint64 expiresAt, qint64 sentAt);

    const qint64 m_epoch;
    const qsizetype m_shardCapacity;
    std::array<Shard, ShardCount> m_shards;
    std::atomic<qint64> m_lastFullReport{0};
};
