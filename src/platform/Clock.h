#pragma once

#include <QDateTime>

// The one source of the current time. Signing, the check-in day, history dates, file stamps
// and timers read it here, so a test can set the time for all of them at once.
class Clock
{
public:
    virtual ~Clock() = default;

    static QDateTime currentDateTimeUtc();
    static QDateTime currentDateTime();
    static qint64 currentMSecsSinceEpoch();
    static qint64 currentSecsSinceEpoch();

    // Takes ownership; nullptr (or resetInstance) returns to the system clock.
    static void setInstance(Clock *clock);
    static void resetInstance();

    virtual QDateTime nowUtc() const;
};

// A clock that stands still until told to move. Tests only.
class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &utc) : m_now(utc.toUTC()) {}
    void set(const QDateTime &utc) { m_now = utc.toUTC(); }
    void advanceMSecs(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void advanceSecs(qint64 s) { m_now = m_now.addSecs(s); }

    QDateTime nowUtc() const override { return m_now; }

private:
    QDateTime m_now;
};
