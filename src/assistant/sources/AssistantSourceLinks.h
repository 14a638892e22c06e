#pragma once

#include "core/AssistantLink.h"

#include <QList>
#include <QString>

#include <optional>

// The links of one site in a reply's sources, keyed by the site's host.
struct AssistantSourceGroup
{
    QString host;
    QList<AssistantLink> links;
    bool operator==(const AssistantSourceGroup &) const = default;
};

// A host name that may be fetched from and may name a group: two or more labels of a-z, 0-9
// and "-", the last starting with a letter and not a reserved name. Numeric addresses fail.
bool isPublicHostName(const QString &host);

// Which of a reply's links are shown, how they group by site and what their rows read. Pure.
namespace AssistantSourceLinks {

// The search service's redirect host; its links name the real site only in their title.
QString groundingRedirectHost();

// Web links with a site to name (see AssistantLink::isWebLink, hostKey), the first of equal
// URLs kept, in order.
QList<AssistantLink> validLinks(const QList<AssistantLink> &links);
bool isGroundingRedirect(const AssistantLink &link);
// The lower-case host, or for a redirect its title when that is a public host name, without
// one leading "www.", as siteName() shows it. Empty when the URL has no host (or only "www.").
QString hostKey(const AssistantLink &link);
// A host in its Unicode form when that is safe to read, else in its ASCII ("xn--") form: a
// label that mixes scripts, holds invisible characters or can be taken for a Latin name
// stays ASCII, as browsers decide with ICU's spoof checker.
QString siteName(const QString &host);
QList<AssistantSourceGroup> groupsByHost(const QList<AssistantLink> &links);
std::optional<QString> displayTitle(const AssistantLink &link);

// The title of the row at `position` (from 0) in a group of two or more links.
QString groupRowTitle(const AssistantLink &link, qsizetype position);
QString groupRowTooltip(const AssistantLink &link, qsizetype position);
// The tooltip of the one row of a single-link group.
QString singleRowTooltip(const AssistantLink &link);

}
