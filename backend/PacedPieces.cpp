#include "PacedPieces.h"

PacedPieces::PacedPieces(qsizetype count, int intervalMs, QObject *parent)
    : QObject(parent)
    , m_count(count)
{
    m_timer.setInterval(qMax(0, intervalMs));
    connect(&m_timer, &QTimer::timeout, this, &PacedPieces::next);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_cancelled)
                return;
            m_begun = true;
            Q_EMIT begun();
            if (!running())
                return;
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
    if (m_index == m_count) {
        m_timer.stop();
        ++m_index;
        Q_EMIT done();
        return;
    }
    Q_EMIT piece(m_index++);
}
