#include "platform/RestTimer.h"

#include "platform/Clock.h"

#include <algorithm>

RestTimer::RestTimer(std::chrono::milliseconds rest, QObject *parent)
    : QObject(parent)
    , m_rest(rest)
{
    m_timer.setSingleShot(true);
    // A coarse timer: a second late costs nothing here, and it may be merged with other wakeups.
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RestTimer::check);
}

void RestTimer::begin()
{
    ++m_running;
    m_timer.stop();
}

void RestTimer::end()
{
    m_running = std::max(0, m_running - 1);
    m_lastEnd = Clock::currentMSecsSinceEpoch();
    m_waiting = true;
    if (m_running == 0)
        m_timer.start(m_rest);
}

void RestTimer::check()
{
    if (!m_waiting || m_running > 0)
        return;
    const qint64 restedMs = Clock::currentMSecsSinceEpoch() - m_lastEnd;
    // A clock set back counts as no rest at all.
    if (restedMs >= 0 && restedMs >= m_rest.count()) {
        m_waiting = false;
        m_timer.stop();
        Q_EMIT rested();
        return;
    }
    const qint64 left = restedMs < 0 ? m_rest.count() : m_rest.count() - restedMs;
    m_timer.start(std::chrono::milliseconds(std::max<qint64>(left, 1000)));
}
