#include "ClientShares.h"

#include "BufferBudget.h"

ClientShares::ClientShares(int connections, qint64 bytes, const QList<QPair<QHostAddress, int>> &exempt)
    : m_connections(connections)
    , m_bytes(bytes)
    , m_exempt(exempt)
{
}

bool ClientShares::isExempt(const QHostAddress &address) const
{
    for (const auto &subnet : m_exempt) {
        if (address.isInSubnet(subnet))
            return true;
    }
    return false;
}

void ClientShares::forgetIfEmpty(Shard &shard, QHash<Key, Held>::iterator entry)
{
    if (entry->connections <= 0 && entry->bytes <= 0)
        shard.held.erase(entry);
}

bool ClientShares::tryAddConnection(const Key &key)
{
    if (m_connections <= 0)
        return true;
    Shard &shard = shardOf(key);
    const std::lock_guard lock(shard.mutex);
    Held &held = shard.held[key];
    if (held.connections >= m_connections) {
        forgetIfEmpty(shard, shard.held.find(key));
        return false;
    }
    ++held.connections;
    return true;
}

void ClientShares::removeConnection(const Key &key)
{
    if (m_connections <= 0)
        return;
    Shard &shard = shardOf(key);
    const std::lock_guard lock(shard.mutex);
    const auto entry = shard.held.find(key);
    if (entry == shard.held.end())
        return;
    --entry->connections;
    forgetIfEmpty(shard, entry);
}

bool ClientShares::tryReserve(const Key &key, qint64 bytes)
{
    if (m_bytes <= 0)
        return true;
    Shard &shard = shardOf(key);
    const std::lock_guard lock(shard.mutex);
    Held &held = shard.held[key];
    if (held.bytes + bytes > m_bytes) {
        forgetIfEmpty(shard, shard.held.find(key));
        return false;
    }
    held.bytes += bytes;
    return true;
}

void ClientShares::release(const Key &key, qint64 bytes)
{
    if (m_bytes <= 0)
        return;
    Shard &shard = shardOf(key);
    const std::lock_guard lock(shard.mutex);
    const auto entry = shard.held.find(key);
    if (entry == shard.held.end())
        return;
    entry->bytes -= bytes;
    forgetIfEmpty(shard, entry);
}

bool ClientShare::tryReserve(BufferBudget *budget, qint64 bytes, qint64 ceiling) const
{
    if (m_shares && !m_shares->tryReserve(m_key, bytes))
        return false;
    // The ceiling is checked before the reservation, not with it: threads racing past it together
    // overshoot it by a few pieces at most, and the budget's own limit still holds.
    if (budget && (budget->used() + bytes > ceiling || !budget->tryReserve(bytes))) {
        if (m_shares)
            m_shares->release(m_key, bytes);
        return false;
    }
    return true;
}

void ClientShare::release(BufferBudget *budget, qint64 bytes) const
{
    if (bytes <= 0)
        return;
    if (budget)
        budget->release(bytes);
    if (m_shares)
        m_shares->release(m_key, bytes);
}

std::shared_ptr<void> ClientShare::hold(BufferBudget *budget, qint64 bytes) const
{
    if (bytes <= 0 || (!budget && !m_shares))
        return {};
    return std::shared_ptr<void>(nullptr, [share = *this, budget, bytes](void *) { share.release(budget, bytes); });
}
