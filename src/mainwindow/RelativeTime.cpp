/*
 * Words the gap between two moments in the largest unit that fits, each division dropping the
 * remainder.
 */
#include "mainwindow/RelativeTime.h"

QString RelativeTime::text(const QDateTime &moment, const QDateTime &now)
{
    const qint64 seconds = moment.secsTo(now);
    // A moment later than now gives a negative gap and lands here too.
    if (seconds < 60)
        return tr("just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return tr("%1 min. ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return tr("%1 hr. ago").arg(hours);
    const qint64 days = hours / 24;
    if (days < 7)
        return days == 1 ? tr("1 day ago") : tr("%1 days ago").arg(days);
    // 29 days give 29 / 7, so "4 wk. ago".
    if (days < 30)
        return tr("%1 wk. ago").arg(days / 7);
    if (days < 365)
        return tr("%1 mo. ago").arg(days / 30);
    return tr("%1 yr. ago").arg(days / 365);
}
