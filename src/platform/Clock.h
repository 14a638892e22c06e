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
