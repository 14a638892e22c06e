/*
 * Each static reader derives from a single UTC reading: nowUtc() of the installed clock, or of a
 * constant system clock while none is installed.
 */
#include "platform/Clock.h"

#include <memory>

namespace {
std::unique_ptr<Clock> &installed()
{
    static std::unique_ptr<Clock> clock;
    return clock;
}
const Clock &current()
{
    static const Clock system;
    return installed() ? *installed() : system;
}
}

QDateTime Clock::nowUtc() const
{
    return QDateTime::currentDateTimeUtc();
}

QDateTime Clock::currentDateTimeUtc()
{
    return current().nowUtc();
}

QDateTime Clock::currentDateTime()
{
    return currentDateTimeUtc().toLocalTime();
}

qint64 Clock::currentMSecsSinceEpoch()
{
    return currentDateTimeUtc().toMSecsSinceEpoch();
}

qint64 Clock::currentSecsSinceEpoch()
{
    return currentDateTimeUtc().toSecsSinceEpoch();
}

void Clock::setInstance(Clock *clock)
{
    // reset() deletes the clock installed before, so a caller must not keep using its pointer.
    installed().reset(clock);
}

void Clock::resetInstance()
{
    installed().reset();
}
