#include "MemoryReplayStore.h"

ReplayStore::Claim MemoryReplayStore::claim(const QByteArray &nonce, qint64 expiresAt, qint64 nowSeconds)
{
    const std::lock_guard lock(m_mutex);
    while (!m_queue.empty() && m_queue.top().first < nowSeconds) {
        m_expiry.remove(m_queue.top().second);
        m_queue.pop();
    }
    if (m_expiry.contains(nonce))
        return Claim::Replayed;
    m_expiry.insert(nonce, expiresAt);
    m_queue.emplace(expiresAt, nonce);
    return Claim::Fresh;
}

qsizetype MemoryReplayStore::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_expiry.size();
}
