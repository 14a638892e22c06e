#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <optional>

// One release announced by an update feed (an RSS document whose items carry a version).
struct AppcastItem
{
    QString title;
    QString versionText;
    QVersionNumber version;
    // Where a person reads about the release and downloads it; only http(s), else empty.
    QUrl releasePage;
};

namespace Appcast {
// The items of an RSS update feed that name a version; items without a readable version are
// skipped. Nothing, with *error set, when the bytes are not an RSS document.
std::optional<QList<AppcastItem>> parse(const QByteArray &xml, QString *error = nullptr);
// The item with the highest version, if any is newer than current.
std::optional<AppcastItem> newerThan(const QList<AppcastItem> &items, const QVersionNumber &current);
}
