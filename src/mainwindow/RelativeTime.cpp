#include "mainwindow/RelativeTime.h"

QString RelativeTime::text(const QDateTime &moment, const QDateTime &now)
{
    const qint64 seconds = moment.secsTo(now);
    if (seconds < 0)
        return tr("in the future");
    if (seconds < 60)
        return tr("just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return tr("%n min. ago", nullptr, int(minutes));
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return tr("%n hr. ago", nullptr, int(hours));
    const qint64 days = hours / 24;
    if (days < 7)
        return tr("%n day(s) ago", nullptr, int(days));
    if (days < 30)
        return tr("%n wk. ago", nullptr, int(days / 7));
    if (days < 365)
        return tr("%n mo. ago", nullptr, int(days / 30));
    return tr("%n yr. ago", nullptr, int(days / 365));
}
