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

// What one client may hold of the limits all connections share: open connections and bytes of the
// buffer budget. Without shares a few addresses could spend a global limit and every honest client
// would get its refusal; with them only the client over its share does. A client is its address,
// or behind a trusted proxy the address the proxy forwards (X-Forwarded-For); a proxy's request
// that names none counts as the proxy's own. The connections of a trusted proxy are not counted
// (all its clients come through them). IPv6 clients are counted by their /64, which one host
// usually has whole, and their connections by their /56 and /48 as well, which one customer may
// have whole. Safe to use from several threads.
class ClientShares
{
public:
    using Key = ClientKey;

    // connections and bytes per address; 0: no share of that.
    ClientShares(int connections, qint64 bytes, const QList<QPair<QHostAddress, int>> &exempt);

    // A /56 may hold this many times the connections of a /64, a /48 WideGroupFactor times that.
    static constexpr int WideGroupFactor = 2;

    static Key keyOf(const QHostAddress &address) { return ClientKey::of(address); }
    bool isExempt(const QHostAddress &address) const;

    // The client a request comes from: the peer, or when the peer is one of the trusted proxies
    // the first hop of X-Forwarded-For from the right that is not one (each proxy appends the
    // address it was spoken to from). Anything that is not an address ends the search there.
    static QHostAddress clientAddress(const QHostAddress &peer, const QByteArray &forwardedFor,
                                      const QList<QPair<QHostAddress, int>> &trustedProxies);
    QHostAddress clientAddress(const QHostAddress &peer, const QByteArray &forwardedFor) const
    {
        return clientAddress(peer, forwardedFor, m_exempt);
    }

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
    bool tryAddCount(const Key &key, int limit);
    void removeCount(const Key &key);

    const int m_connections;
    const qint64 m_bytes;
    const QList<QPair<QHostAddress, int>> m_exempt;
    std::array<Shard, ShardCount> m_shards;
};

// One connection's or request's place in the shares: its client's, or none when the server keeps
// no shares. Bytes reserved through it are counted in the buffer budget and in the client's share
// together; a body larger than HttpLimits::smallBody may fill the budget only up to its ceiling for
// large bodies.
class ClientShare
{
public:
    ClientShare() = default;
    // viaProxy: the peer is a trusted proxy, whose connections are not counted and whose requests
    // count for the client they name.
    ClientShare(ClientShares *shares, const ClientShares::Key &key, const QHostAddress &peer = {},
                bool viaProxy = false)
        : m_shares(shares)
        , m_key(key)
        , m_peer(peer)
        , m_viaProxy(viaProxy)
    {
    }

    bool tryAddConnection() const { return !m_shares || m_viaProxy || m_shares->tryAddConnection(m_key); }
    void removeConnection() const
    {
        if (m_shares && !m_viaProxy)
            m_shares->removeConnection(m_key);
    }
    bool viaProxy() const { return m_viaProxy; }
    // The share of a request with this X-Forwarded-For that came on this connection.
    ClientShare forRequest(const QByteArray &forwardedFor) const;

    // False, with nothing reserved, when the budget (below ceiling) or the address's share has no room.
    bool tryReserve(BufferBudget *budget, qint64 bytes, qint64 ceiling) const;
    void release(BufferBudget *budget, qint64 bytes) const;
    // Holds the reserved bytes until the last copy of it goes.
    std::shared_ptr<void> hold(BufferBudget *budget, qint64 bytes) const;

private:
    ClientShares *m_shares = nullptr;
    ClientShares::Key m_key;
    QHostAddress m_peer;
    bool m_viaProxy = false;
};
