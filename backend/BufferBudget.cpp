/*
 * Counts bytes against one limit with atomics alone, so threads share the count without a lock. A
 * Credit reserves its bytes up front and becomes the thread's current one; take() and charge()
 * draw on it before they touch the shared count, and its destructor gives back the unspent rest.
 * charge() may push the count past the limit, after which tryReserve() refuses until enough is
 * released.
 */
#include "BufferBudget.h"

namespace {
thread_local BufferBudget::Credit *currentCredit = nullptr;
}

void BufferBudget::notePeak(qint64 used)
{
    qint64 peak = m_peak.load(std::memory_order_relaxed);
    while (used > peak && !m_peak.compare_exchange_weak(peak, used, std::memory_order_relaxed)) { }
}

bool BufferBudget::tryReserve(qint64 bytes)
{
    qint64 used = m_used.load();
    do {
        if (used + bytes > m_limit)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    notePeak(used + bytes);
    return true;
}

BufferBudget::Credit *BufferBudget::credit()
{
    Credit *credit = currentCredit;
    return credit && credit->m_budget == this ? credit : nullptr;
}

bool BufferBudget::take(qint64 bytes)
{
    Credit *credit = this->credit();
    // With 100 left, a take of 150 draws 100 here and must reserve the other 50.
    const qint64 fromCredit = credit ? qMin(bytes, credit->m_left) : 0;
    // The credit is used only when the rest fits, so nothing is taken for bytes that are refused.
    if (bytes > fromCredit && !tryReserve(bytes - fromCredit))
        return false;
    if (credit)
        credit->m_left -= fromCredit;
    return true;
}

void BufferBudget::charge(qint64 bytes)
{
    Credit *credit = this->credit();
    const qint64 fromCredit = credit ? qMin(bytes, credit->m_left) : 0;
    if (credit)
        credit->m_left -= fromCredit;
    if (bytes > fromCredit)
        notePeak(m_used += bytes - fromCredit);
}

std::shared_ptr<void> BufferBudget::hold(BufferBudget *budget, qint64 bytes)
{
    if (!budget || bytes <= 0)
        return {};
    // The pointer is null, yet the deleter still runs with the last copy; the bytes must be
    // reserved beforehand, as nothing is reserved here.
    return std::shared_ptr<void>(nullptr, [budget, bytes](void *) { budget->release(bytes); });
}

BufferBudget::Credit::Credit(BufferBudget *budget, qint64 bytes)
    : m_budget(budget)
{
    if (!budget)
        return;
    m_granted = budget->tryReserve(bytes);
    if (!m_granted)
        return;
    m_left = bytes;
    m_previous = currentCredit;
    currentCredit = this;
}

BufferBudget::Credit::~Credit()
{
    if (!m_budget || !m_granted)
        return;
    // Credits on one thread must end in the reverse order of their start, or this would restore
    // the wrong one.
    currentCredit = m_previous;
    m_budget->release(m_left);
}
