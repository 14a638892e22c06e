#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

// How long ago a moment was, in the words of a list ("just now", "5 min. ago", "3 days ago").
class RelativeTime
{
    Q_DECLARE_TR_FUNCTIONS(RelativeTime)

public:
    static QString text(const QDateTime &moment, const QDateTime &now);
};
