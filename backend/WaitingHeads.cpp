#include "WaitingHeads.h"

#include "HttpConnection.h"

#include <chrono>

qint64 WaitingHeads::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time is read under the lock, so entries of both threads stay in the order of the clock.

WaitingHeads::Position WaitingHeads::enterAccepted(qintptr descriptor)
{
    const std::lock_guard lock(m_mutex);
    return m_entries.insert(m_entries.end(), Entry{nowMs(), nullptr, descriptor});
}

bool WaitingHeads::attach(qintptr descriptor, Position position, HttpConnection *connection)
{
    const std::lock_guard lock(m_mutex);
    if (m_evictedUnattached.remove(descriptor))
        return false;
    position->connection = connection;
    connection->m_waitingPosition = position;
    connection->m_waitingListed = true;
    return true;
}

void WaitingHeads::enter(HttpConnection *connection, Position *position, bool *listed)
{
    const std::lock_guard lock(m_mutex);
    if (*listed)
        return;
    *position = m_entries.insert(m_entries.end(), Entry{nowMs(), connection, -1});
    *listed = true;
}

void WaitingHeads::leave(Position position, bool *listed)
{
    const std::lock_guard lock(m_mutex);
    if (!*listed)
        return;
    m_entries.erase(position);
    *listed = false;
}

qint64 WaitingHeads::oldestSince() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries.empty() ? -1 : m_entries.front().sinceMs;
}

bool WaitingHeads::evictOldest()
{
    const std::lock_guard lock(m_mutex);
    if (m_entries.empty())
        return false;
    const Entry oldest = m_entries.front();
    m_entries.pop_front();
    ++*m_evicting;
    if (!oldest.connection) {
        // Not taken on yet: the worker closes it when it comes to it.
        m_evictedUnattached.insert(oldest.descriptor);
        return true;
    }
    oldest.connection->m_waitingListed = false;
    // Posted under the lock: the connection leaves the list (taking this lock) before it is
    // destroyed, and its destruction discards what is posted to it.
    HttpConnection *connection = oldest.connection;
    QMetaObject::invokeMethod(
        connection, [this, connection] { connection->evict(this); }, Qt::QueuedConnection);
    return true;
}
