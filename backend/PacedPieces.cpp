/*
 * Emits numbered pieces from one repeating timer, started through the event loop so the creator
 * can connect first. Each step asks running() again, because a slot may pause or cancel during a
 * signal. Resuming starts a full interval anew.
 */
#include "PacedPieces.h"

#include <utility>

PacedPieces::PacedPieces(qsizetype count, int intervalMs, QObject *parent, int firstDelayMs)
    : QObject(parent)
    , m_count(count)
    , m_intervalMs(qMax(0, intervalMs))
    , m_holding(firstDelayMs > 0)
{
    // A held first piece waits on the same timer, so a pause meanwhile holds it as long again.
    m_timer.setInterval(m_holding ? firstDelayMs : m_intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PacedPieces::next);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_cancelled)
                return;
            m_begun = true;
            Q_EMIT begun();
            // When begun() led to a pause, setPaused(false) starts the timer later.
            if (!running())
                return;
            if (!m_holding)
                next();
            if (running())
                m_timer.start();
        },
        Qt::QueuedConnection);
}

void PacedPieces::cancel()
{
    m_cancelled = true;
    m_timer.stop();
}

void PacedPieces::setPaused(bool paused)
{
    m_paused = paused;
    if (!running())
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

void PacedPieces::next()
{
    if (!running())
        return;
    if (std::exchange(m_holding, false))
        m_timer.setInterval(m_intervalMs);
    // With a count of 2, pieces 0 and 1 leave m_index at 2; the next tick makes it 3, so resuming
    // cannot repeat done().
    if (m_index == m_count) {
        m_timer.stop();
        ++m_index;
        Q_EMIT done();
        return;
    }
    Q_EMIT piece(m_index++);
}
