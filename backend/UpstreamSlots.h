#pragma once

#include "ClientKey.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <deque>
#include <mutex>
#include <optional>

class OpenAIChatStream;
class QNetworkAccessManager;

// The calls to the upstream service the whole process makes at once. A call that finds no free
// slot waits in line for a short while (then it fails with 503), so a crowd of requests is told
// at once to come back instead of timing out late. Each client (ClientKey: its address, or the
// address a trusted proxy forwards) holds or waits for at most its share of the slots, so one
// client cannot keep the others from the upstream; a call beyond its share is refused at once,
// and a freed slot goes to the waiting call whose client holds the fewest. Safe to use from every
// worker thread.
class UpstreamSlots
{
public:
    static constexpr int DefaultCapacity = 64;
    // How long a call may wait for a slot; its wait counts toward its first-text deadline.
    static constexpr int MaxWaitMs = 5000;

    enum class Grant { Held, Waiting, OverShare };

    // share: the slots one client may hold or wait for; 0: no share, -1: the default share.
    explicit UpstreamSlots(int capacity, int share = -1)
        : m_free(capacity)
        , m_capacity(capacity)
        , m_share(share < 0 ? defaultShare(capacity) : share)
    {
    }

    // An eighth of the slots, at least two: eight clients together can hold them all, yet a
    // freed slot goes first to a client that holds fewer.
    static int defaultShare(int capacity) { return qMax(2, capacity / 8); }

    int capacity() const { return m_capacity; }
    int share() const { return m_share; }

    // Held: the caller holds a slot now. Waiting: it waits in line and is handed one later on its
    // own thread (OpenAIChatStream::slotGranted). OverShare: its client has its share already.
    // A call made for no client in particular has no share.
    Grant acquire(OpenAIChatStream *caller, const std::optional<ClientKey> &client = {});
    // Gives back the caller's slot, or takes it out of the line.
    void release(OpenAIChatStream *caller, const std::optional<ClientKey> &client = {});

private:
    struct Waiting
    {
        OpenAIChatStream *caller;
        std::optional<ClientKey> client;
    };
    struct Count
    {
        int held = 0;
        int waiting = 0;
    };

    std::mutex m_mutex;
    int m_free;
    const int m_capacity;
    const int m_share;
    std::deque<Waiting> m_waiting;
    QHash<ClientKey, Count> m_clients;
};

// The network managers of one thread. Qt opens at most six connections to a host per manager,
// so calls beyond that are spread over more managers instead of queueing inside Qt, where their
// wait would count against their deadlines unseen.
class UpstreamNetworks : public QObject
{
    Q_OBJECT
public:
    static constexpr int CallsPerManager = 6;

    using QObject::QObject;

    QNetworkAccessManager *acquire();
    void release(QNetworkAccessManager *network);

private:
    QList<QPair<QNetworkAccessManager *, int>> m_managers;
};
