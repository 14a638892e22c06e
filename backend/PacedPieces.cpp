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
            Q_EMIT begun();
            if (!m_cancelled)
                m_timer.start();
        },
        Qt::QueuedConnection);
}

void PacedPieces::cancel()
{
    m_cancelled = true;
    m_timer.stop();
}

void PacedPieces::next()
{
    if (m_cancelled)
        return;
    if (m_index >= m_count) {
        m_timer.stop();
        Q_EMIT done();
        return;
    }
    Q_EMIT piece(m_index++);
}
