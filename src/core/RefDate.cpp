#include "core/RefDate.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

RefDate RefDate::now()
{
    return fromDateTime(Clock::currentDateTimeUtc());
}

RefDate RefDate::fromDateTime(const QDateTime &dateTime)
{
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime RefDate::toDateTime() const
{
    // A far-off stored value clamps to the end of the range instead of wrapping to the other end.
    constexpr double limit = 9.2e18;
    const double msecs = toUnixSeconds() * 1000.0;
    const double clamped = std::isnan(msecs) ? 0.0 : std::clamp(msecs, -limit, limit);
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(clamped)), Qt::UTC);
}
