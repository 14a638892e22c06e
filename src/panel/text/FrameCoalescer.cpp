/*
 * Renders on the first request, then runs a 16 ms timer that is restarted while requests keep
 * coming in and stops after a frame without one.
 */
#include "panel/text/FrameCoalescer.h"

FrameCoalescer::FrameCoalescer(QObject *parent)
    : QObject(parent)
{
    m_frame.setSingleShot(true);
    m_frame.setInterval(FrameMs);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &FrameCoalescer::frameEnded);
}

void FrameCoalescer::request()
{
    if (m_frame.isActive()) {
        m_pending = true;
        return;
    }
    m_pending = false;
    Q_EMIT renderDue();
    m_frame.start();
}

void FrameCoalescer::flush()
{
    if (!m_pending)
        return;
    // Cleared first, so a request made while rendering is kept for the frame's end.
    m_pending = false;
    Q_EMIT renderDue();
}

void FrameCoalescer::frameEnded()
{
    if (!m_pending)
        return;
    m_pending = false;
    Q_EMIT renderDue();
    m_frame.start();
}
