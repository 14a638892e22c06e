#pragma once

#include "ClientKey.h"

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
    using Key = ClientKey;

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

    void sweep(Shard &shard, qint64 nowMs) const;

    const double m_perSecond;
    const double m_burst;
    std::array<Shard, ShardCount> m_shards;
};
