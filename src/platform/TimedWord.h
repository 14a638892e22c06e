#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One word heard in the speech, in seconds from the clip's first sample.
struct TimedWord
{
    QString text;
    double start = 0;
    double end = 0;
    bool operator==(const TimedWord &) const = default;
};

Q_DECLARE_METATYPE(TimedWord)
