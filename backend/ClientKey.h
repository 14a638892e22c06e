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
        key.low = IPv6Mark | 64; // never an IPv4 key
        return key;
    }

    bool isIPv6() const { return (low & IPv6Mark) != 0; }
    // The wider network this /64 belongs to (bits: 48 or 56), a key of its own; an IPv4 key as it is.
    ClientKey widened(int bits) const
    {
        if (!isIPv6())
            return *this;
        // The first 64 bits are kept in the address's byte order: mask its leading bytes.
        quint64 masked = high;
        auto *bytes = reinterpret_cast<unsigned char *>(&masked);
        for (int i = bits / 8; i < 8; ++i)
            bytes[i] = 0;
        return ClientKey{masked, IPv6Mark | quint64(bits)};
    }

    bool operator==(const ClientKey &other) const { return high == other.high && low == other.low; }
    friend size_t qHash(const ClientKey &key, size_t seed) { return qHashMulti(seed, key.high, key.low); }

    // The client whose request this thread is serving, for what is started on its behalf (an
    // upstream call) without the request at hand. Set for the length of a scope.
    class Scope;
    // The client of the innermost scope on this thread, or null.
    static const ClientKey *current();

private:
    static constexpr quint64 IPv6Mark = quint64(1) << 63;
};

class ClientKey::Scope
{
public:
    explicit Scope(const ClientKey &client);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    const ClientKey *m_previous;
    ClientKey m_client;
};
