#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

// The bytes the whole process may hold in request bodies and unsent answers. Bodies reserve
// before they are read and are refused when it is spent; answers are counted but never refused
// (each connection's own queue is bounded).
class BufferBudget
{
public:
    explicit BufferBudget(qint64 limit) : m_limit(limit) {}

    bool tryReserve(qint64 bytes);
    void charge(qint64 bytes) { m_used += bytes; }
    void release(qint64 bytes) { m_used -= bytes; }

    qint64 used() const { return m_used.load(); }
    qint64 limit() const { return m_limit; }

    // Holds bytes until the last copy of it goes.
    static std::shared_ptr<void> hold(BufferBudget *budget, qint64 bytes);

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};
