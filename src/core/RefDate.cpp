#include "core/RefDate.h"

#include <cmath>

RefDate RefDate::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

RefDate RefDate::fromDateTime(const QDateTime &dateTime)
{
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime RefDate::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(toUnixSeconds() * 1000.0)), Qt::UTC);
}
