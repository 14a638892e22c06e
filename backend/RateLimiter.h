#pragma once

#include <QHash>
#include <QHostAddress>
#include <QtGlobal>

#include <array>
#include <mutex>

// Signed requests per client address: a bucket of `burst` requests refilled at `perSecond`. IPv6
// clients are counted by their /64, which one host usually has whole. Safe to call from several
// threads; addresses whose bucket is full again are forgotten, so the table holds only the
// clients of the last few seconds.
class RateLimiter
{
public:
    static constexpr double DefaultPerSecond = 30;

    explicit RateLimiter(double perSecond);

    bool allow(const QHostAddress &client, qint64 nowMs);
    double perSecond() const { return m_perSecond; }

private:
    struct Key
    {
        quint64 high = 0;
        quint64 low = 0;
        bool operator==(const Key &other) const { return high == other.high && low == other.low; }
    };
    friend size_t qHash(const Key &key, size_t seed) { return qHashMulti(seed, key.high, key.low); }

    struct Bucket
    {
        double tokens = 0;
        qint64 updatedMs = 0;
    };
    struct Shard
    {
        std::mutex mutex;
        QHash<Key, Bucket> buckets;
        qint64 sweptMs = 0;
    };
    static constexpr int ShardCount = 16;

    static Key keyOf(const QHostAddress &client);
    void sweep(Shard &shard, qint64 nowMs) const;

    const double m_perSecond;
    const double m_burst;
    std::array<Shard, ShardCount> m_shards;
};
