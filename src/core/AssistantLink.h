#pragma once

#include <QString>
#include <QUrl>

// One link among the assistant's web sources.
struct AssistantLink
{
    QString title;
    QUrl url;

    // An http or https URL (scheme in any case) with a host and no user part, not even an empty one.
    // Only such links are kept and opened.
    bool isWebLink() const;
    bool operator==(const AssistantLink &) const = default;
};
