#pragma once

#include <QDateTime>

#include <compare>

// A point in time as seconds since 2001-01-01 00:00:00 UTC, kept as a double so stored
// timestamps survive a round trip exactly (QDateTime holds only milliseconds).
struct RefDate
{
    // 2001-01-01 00:00:00 UTC in Unix seconds.
    static constexpr double unixOffset = 978307200.0;

    double seconds = 0.0;

    static RefDate now();
    static RefDate fromDateTime(const QDateTime &dateTime);
    static constexpr RefDate fromUnixSeconds(double unixSeconds) { return RefDate{unixSeconds - unixOffset}; }

    constexpr double toUnixSeconds() const { return seconds + unixOffset; }
    // Rounded to the millisecond, in UTC.
    QDateTime toDateTime() const;

    auto operator<=>(const RefDate &) const = default;
};
