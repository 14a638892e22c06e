#include "RateLimiter.h"

RateLimiter::RateLimiter(double perSecond)
    : m_perSecond(perSecond)
    // Two seconds' worth at once: a client may send a few requests together after a pause.
    , m_burst(qMax(1.0, 2 * perSecond))
{
}

bool RateLimiter::allow(const QHostAddress &client, qint64 nowMs)
{
    const Key key = ClientKey::of(client);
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
