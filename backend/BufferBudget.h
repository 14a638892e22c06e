#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

// The bytes the whole process may hold in request bodies, upstream answers waiting for their
// client and unsent answers. Bodies and upstream answers reserve before they are held and are
// refused (or wait) when it is spent; answers take what their producer reserved for them (see
// Credit), and otherwise are counted but never refused (each connection's own queue is bounded).
class BufferBudget
{
public:
    explicit BufferBudget(qint64 limit)
        : m_limit(limit)
    {
    }

    bool tryReserve(qint64 bytes);
    // Takes the bytes from this thread's credit, else reserves them; false when neither can.
    bool take(qint64 bytes);
    // Takes the bytes from this thread's credit as far as it goes and counts the rest regardless.
    void charge(qint64 bytes);
    void release(qint64 bytes) { m_used -= bytes; }

    qint64 used() const { return m_used.load(); }
    qint64 limit() const { return m_limit; }
    // The most that was ever counted at once.
    qint64 peak() const { return m_peak.load(); }

    // Holds bytes until the last copy of it goes.
    static std::shared_ptr<void> hold(BufferBudget *budget, qint64 bytes);

    // Bytes reserved by a producer for what it is about to hand to connections on this thread:
    // their charges come out of it, so bytes moving from producer to connection are never counted
    // twice nor left out. What is not taken goes back when the credit does.
    class Credit
    {
    public:
        // Without a budget every credit is granted.
        Credit(BufferBudget *budget, qint64 bytes);
        ~Credit();
        Credit(const Credit &) = delete;
        Credit &operator=(const Credit &) = delete;

        bool isGranted() const { return m_granted; }

    private:
        friend class BufferBudget;
        BufferBudget *m_budget;
        qint64 m_left = 0;
        bool m_granted = true;
        Credit *m_previous = nullptr;
    };

private:
    Credit *credit();
    void notePeak(qint64 used);

    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
    std::atomic<qint64> m_peak{0};
};
