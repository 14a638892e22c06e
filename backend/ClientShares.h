#pragma once

#include "ClientKey.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QtGlobal>

#include <array>
#include <mutex>

class BufferBudget;

// What one client address may hold of the limits all connections share: open connections and
// bytes of the buffer budget. Without shares a few addresses could spend a global limit and every
// honest client would get its refusal; with them only the address over its share does. Trusted
// proxies hold no share (all their clients come from their address). IPv6 clients are counted by
// their /64, which one host usually has whole. Safe to use from several threads.
class ClientShares
{
public:
    using Key = ClientKey;

    // connections and bytes per address; 0: no share of that.
    ClientShares(int connections, qint64 bytes, const QList<QPair<QHostAddress, int>> &exempt);

    static Key keyOf(const QHostAddress &address) { return ClientKey::of(address); }
    bool isExempt(const QHostAddress &address) const;

    bool tryAddConnection(const Key &key);
    void removeConnection(const Key &key);
    bool tryReserve(const Key &key, qint64 bytes);
    void release(const Key &key, qint64 bytes);

    int connections() const { return m_connections; }
    qint64 bytes() const { return m_bytes; }

private:
    struct Held
    {
        int connections = 0;
        qint64 bytes = 0;
    };
    struct Shard
    {
        std::mutex mutex;
        QHash<Key, Held> held;
    };
    static constexpr int ShardCount = 16;

    Shard &shardOf(const Key &key) { return m_shards[qHash(key, 0) % ShardCount]; }
    // Under the shard's lock: an address that holds nothing is forgotten.
    static void forgetIfEmpty(Shard &shard, QHash<Key, Held>::iterator entry);

    const int m_connections;
    const qint64 m_bytes;
    const QList<QPair<QHostAddress, int>> m_exempt;
    std::array<Shard, ShardCount> m_shards;
};

// One connection's place in the shares: its address, or none for a trusted proxy (or when the
// server keeps no shares). Bytes reserved through it are counted in the buffer budget and in the
// address's share together; a body larger than HttpLimits::smallBody may fill the budget only up to
// its ceiling for large bodies.
class ClientShare
{
public:
    ClientShare() = default;
    ClientShare(ClientShares *shares, const ClientShares::Key &key)
        : m_shares(shares)
        , m_key(key)
    {
    }

    bool tryAddConnection() const { return !m_shares || m_shares->tryAddConnection(m_key); }
    void removeConnection() const
    {
        if (m_shares)
            m_shares->removeConnection(m_key);
    }

    // False, with nothing reserved, when the budget (below ceiling) or the address's share has no room.
    bool tryReserve(BufferBudget *budget, qint64 bytes, qint64 ceiling) const;
    void release(BufferBudget *budget, qint64 bytes) const;
    // Holds the reserved bytes until the last copy of it goes.
    std::shared_ptr<void> hold(BufferBudget *budget, qint64 bytes) const;

private:
    ClientShares *m_shares = nullptr;
    ClientShares::Key m_key;
};
