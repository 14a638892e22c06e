/*
 * Limits what each client address holds, in connections and in bytes. Counts live in hash maps
 * split by key into shards, each under its own mutex, and an entry is erased once both its counts
 * are down to zero. ClientShare is the handle for callers: it resolves a proxied request to the
 * client it names, then reserves in that client's share and in the BufferBudget, undoing the first
 * if the second refuses. A successful add or reserve must be matched by one removal or release
 * with the same key.
 */
#include "ClientShares.h"

#include "BufferBudget.h"

namespace {
thread_local const ClientKey *currentClient = nullptr;
}

ClientKey::Scope::Scope(const ClientKey &client)
    : m_previous(currentClient)
    , m_client(client)
{
    // Points at the scope's own copy, so the caller's key may go first; scopes must end innermost
    // first on the thread that opened them.
    currentClient = &m_client;
}

ClientKey::Scope::~Scope()
{
    currentClient = m_previous;
}

const ClientKey *ClientKey::current()
{
    return currentClient;
}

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

QHostAddress ClientShares::clientAddress(const QHostAddress &peer, const QByteArray &forwardedFor,
                                         const QList<QPair<QHostAddress, int>> &trustedProxies)
{
    const auto trusted = [&trustedProxies](const QHostAddress &address) {
        for (const auto &subnet : trustedProxies) {
            if (address.isInSubnet(subnet))
                return true;
        }
        return false;
    };
    if (forwardedFor.isEmpty() || !trusted(peer))
        return peer;
    const QList<QByteArray> hops = forwardedFor.split(',');
    QHostAddress client = peer;
    // Stops at the first address that is not trusted. With a trusted peer and "X, A, Q" where only
    // Q is trusted, client becomes Q, then A; X is never read, since the sender of the request
    // could have written it. If every hop is trusted, the leftmost is the result.
    for (qsizetype i = hops.size() - 1; i >= 0 && trusted(client); --i) {
        const QByteArray hop = hops.at(i).trimmed();
        const QHostAddress address(QString::fromLatin1(hop.left(64)));
        // An overlong or unparsable hop leaves client at the last trusted address reached.
        if (hop.size() > 64 || address.isNull())
            break;
        client = address;
    }
    return client;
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
    if (!tryAddCount(key, m_connections))
        return false;
    if (!key.isIPv6())
        return true;
    // A host with a /56 or a /48 has hundreds of /64s: each wider network has a share of its own.
    if (!tryAddCount(key.widened(56), WideGroupFactor * m_connections)) {
        // Counts already added are taken back, so a refusal leaves nothing behind. With
        // m_connections at 10 the limits are 10 for the /64, 20 for the /56 and 40 for the /48.
        removeCount(key);
        return false;
    }
    if (!tryAddCount(key.widened(48), WideGroupFactor * WideGroupFactor * m_connections)) {
        removeCount(key.widened(56));
        removeCount(key);
        return false;
    }
    return true;
}

void ClientShares::removeConnection(const Key &key)
{
    if (m_connections <= 0)
        return;
    removeCount(key);
    if (key.isIPv6()) {
        removeCount(key.widened(56));
        removeCount(key.widened(48));
    }
}

// Locks one shard for one key and lets go on return, so the three levels of an IPv6 key can fall
// in the same shard without locking its mutex twice.
bool ClientShares::tryAddCount(const Key &key, int limit)
{
    Shard &shard = shardOf(key);
    const std::lock_guard lock(shard.mutex);
    // operator[] creates a zero entry for a new key; a refusal must erase it again, or refused
    // addresses would pile up in the map.
    Held &held = shard.held[key];
    if (held.connections >= limit) {
        forgetIfEmpty(shard, shard.held.find(key));
        return false;
    }
    ++held.connections;
    return true;
}

void ClientShares::removeCount(const Key &key)
{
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

ClientShare ClientShare::forRequest(const QByteArray &forwardedFor) const
{
    if (!m_shares || !m_viaProxy)
        return *this;
    // Without a client named, the request counts as the proxy's own.
    const QHostAddress client = m_shares->clientAddress(m_peer, forwardedFor);
    // viaProxy is left false, so forRequest() on the result returns it unchanged.
    return ClientShare(m_shares, ClientShares::keyOf(client), client);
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
    // The share is copied into the deleter, so this ClientShare may go first, but the ClientShares
    // and the budget must outlive every copy.
    return std::shared_ptr<void>(nullptr, [share = *this, budget, bytes](void *) { share.release(budget, bytes); });
}
