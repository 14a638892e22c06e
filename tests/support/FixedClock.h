#pragma once

#include "platform/Clock.h"

// A clock that stands still until told to move.
class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &utc)
        : m_now(utc.toUTC())
    {
    }
    void set(const QDateTime &utc) { m_now = utc.toUTC(); }
    void advanceMSecs(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void advanceSecs(qint64 s) { m_now = m_now.addSecs(s); }

    QDateTime nowUtc() const override { return m_now; }

private:
    QDateTime m_now;
};
