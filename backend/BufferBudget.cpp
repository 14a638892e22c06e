#include "BufferBudget.h"

bool BufferBudget::tryReserve(qint64 bytes)
{
    qint64 used = m_used.load();
    do {
        if (used + bytes > m_limit)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

std::shared_ptr<void> BufferBudget::hold(BufferBudget *budget, qint64 bytes)
{
    if (!budget || bytes <= 0)
        return {};
    return std::shared_ptr<void>(nullptr, [budget, bytes](void *) { budget->release(bytes); });
}
