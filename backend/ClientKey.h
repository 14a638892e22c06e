#pragma once

#include <QHash>
#include <QHostAddress>
#include <QtGlobal>

#include <cstring>

// A client address as the per-address limits count it: IPv4 whole, IPv6 by its /64, which one
// host usually has whole.
struct ClientKey
{
    quint64 high = 0;
    quint64 low = 0;

    static ClientKey of(const QHostAddress &address)
    {
        bool isIPv4 = false;
        const quint32 ipv4 = address.toIPv4Address(&isIPv4);
        if (isIPv4)
            return ClientKey{0, ipv4};
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        ClientKey key;
        std::memcpy(&key.high, ipv6.c, sizeof key.high);
        key.low = quint64(1) << 63; // never an IPv4 key
        return key;
    }

    bool operator==(const ClientKey &other) const { return high == other.high && low == other.low; }
    friend size_t qHash(const ClientKey &key, size_t seed) { return qHashMulti(seed, key.high, key.low); }
};
