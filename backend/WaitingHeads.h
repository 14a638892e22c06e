#pragma once

#include <QSet>
#include <QtGlobal>

#include <atomic>
#include <list>
#include <mutex>

class HttpConnection;

// The connections of one worker thread that hold no complete request head: those that have not
// sent one yet (from the moment they are accepted) and those idle between requests, oldest first.
// When the connection cap is reached the acceptor closes the one that has waited longest to make
// room, so connections without a complete head cannot keep out those that send one. Entries are
// added by the acceptor (a new connection) and the worker (an idle one), and taken out by either.
class WaitingHeads
{
public:
    struct Entry
    {
        qint64 sinceMs;
        HttpConnection *connection; // null until the worker has taken the connection on
        qintptr descriptor;
    };
    using Position = std::list<Entry>::iterator;

    explicit WaitingHeads(std::atomic<int> *evicting)
        : m_evicting(evicting)
    {
    }

    // Acceptor: a connection handed to this worker, listed from now on.
    Position enterAccepted(qintptr descriptor);
    // Worker: the connection made of an accepted descriptor takes its place in the list; false when
    // it was chosen to make room meanwhile, and must close at once.
    bool attach(qintptr descriptor, Position position, HttpConnection *connection);
    // Worker: the connection waits for a head from now on, or no longer.
    void enter(HttpConnection *connection, Position *position, bool *listed);
    void leave(Position position, bool *listed);

    // When the oldest entry began to wait (steady clock, ms), or -1 when there is none.
    qint64 oldestSince() const;
    // Takes the oldest entry out and has its connection closed on its own thread; false when none.
    // The count of evictions under way is raised until the connection has gone.
    bool evictOldest();
    // The connection taken out has gone (or had sent its head meanwhile).
    void evicted() { --*m_evicting; }

private:
    static qint64 nowMs();

    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;
    QSet<qintptr> m_evictedUnattached;
    std::atomic<int> *m_evicting;
};
