#include "RateLimiter.h"

#include <cstring>

RateLimiter::RateLimiter(double perSecond)
    : m_perSecond(perSecond)
    // Two seconds' worth at once: a client may send a few requests together after a pause.
    , m_burst(qMax(1.0, 2 * perSecond))
{
}

RateLimiter::Key RateLimiter::keyOf(const QHostAddress &client)
{
    bool isIPv4 = false;
    const quint32 ipv4 = client.toIPv4Address(&isIPv4);
    if (isIPv4)
        return Key{0, ipv4};
    const Q_IPV6ADDR ipv6 = client.toIPv6Address();
    Key key;
    std::memcpy(&key.high, ipv6.c, sizeof key.high);
    key.low = quint64(1) << 63; // never an IPv4 key
    return key;
}

bool RateLimiter::allow(const QHostAddress &client, qint64 nowMs)
{
    const Key key = keyOf(client);
    Shard &shard = m_shards[qHash(key, 0) % ShardCount];
    const std::lock_guard lock(shard.mutex);
    sweep(shard, nowMs);
    auto bucket = shard.buckets.find(key);
    if (bucket == shard.buckets.end())
        bucket = shard.buckets.insert(key, Bucket{m_burst, nowMs});
    const double refill = double(qMax<qint64>(0, nowMs - bucket->updatedMs)) * m_perSecond / 1000;
    bucket->tokens = qMin(m_burst, bucket->tokens + refill);
    bucket->updatedMs = nowMs;
    if (bucket->tokens < 1)
        return false;
    bucket->tokens -= 1;
    return true;
}

void RateLimiter::sweep(Shard &shard, qint64 nowMs) const
{
    // Once a second at most: a bucket that has had time to fill up again is the same as none.
    if (nowMs - shard.sweptMs < 1000)
        return;
    shard.sweptMs = nowMs;
    const qint64 refillMs = qint64(m_burst * 1000 / m_perSecond) + 1;
    for (auto bucket = shard.buckets.begin(); bucket != shard.buckets.end();) {
        if (nowMs - bucket->updatedMs >= refillMs)
            bucket = shard.buckets.erase(bucket);
        else
            ++bucket;
    }
}
