#include "assistant/sources/AssistantSourceLinks.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

namespace {

const QString &wwwPrefix()
{
    static const QString prefix = QStringLiteral("www.");
    return prefix;
}

bool isLabelCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

}

bool isPublicHostName(const QString &host)
{
    const QStringList labels = host.toLower().split(u'.', Qt::KeepEmptyParts);
    if (labels.size() < 2)
        return false;
    const QString &top = labels.last();
    static const QSet<QString> reserved = {QStringLiteral("localhost"), QStringLiteral("local"),
                                           QStringLiteral("internal"), QStringLiteral("test"),
                                           QStringLiteral("invalid")};
    if (top.isEmpty() || reserved.contains(top) || !(top.front() >= u'a' && top.front() <= u'z'))
        return false;
    for (const QString &label : labels) {
        if (label.isEmpty())
            return false;
        for (QChar c : label) {
            if (!isLabelCharacter(c))
                return false;
        }
    }
    return true;
}

namespace AssistantSourceLinks {

QString groundingRedirectHost()
{
    return QStringLiteral("vertexaisearch.cloud.google.com");
}

QList<AssistantLink> validLinks(const QList<AssistantLink> &links)
{
    QList<AssistantLink> kept;
    QSet<QString> seen;
    for (const AssistantLink &link : links) {
        if (!link.isWebLink())
            continue;
        const QString text = link.url.toString(QUrl::FullyEncoded);
        if (seen.contains(text))
            continue;
        seen.insert(text);
        kept.append(link);
    }
    return kept;
}

bool isGroundingRedirect(const AssistantLink &link)
{
    const QString host = link.url.host(QUrl::FullyDecoded);
    return !host.isEmpty() && host.toLower() == groundingRedirectHost()
        && link.url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/grounding-api-redirect/"));
}

QString hostKey(const AssistantLink &link)
{
    const QString host = link.url.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        return QString();
    QString key = host.toLower();
    if (isGroundingRedirect(link)) {
        const QString named = link.title.trimmed().toLower();
        if (isPublicHostName(named))
            key = named;
    }
    if (key.startsWith(wwwPrefix()))
        key.remove(0, wwwPrefix().size());
    return key;
}

QList<AssistantSourceGroup> groupsByHost(const QList<AssistantLink> &links)
{
    QList<AssistantSourceGroup> groups;
    QHash<QString, qsizetype> index;
    for (const AssistantLink &link : links) {
        const QString key = hostKey(link);
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            index.insert(key, groups.size());
            groups.append({key, {link}});
        } else {
            groups[*it].links.append(link);
        }
    }
    return groups;
}

std::optional<QString> displayTitle(const AssistantLink &link)
{
    const QString title = link.title.trimmed();
    const QString key = hostKey(link);
    const QString lower = title.toLower();
    if (!title.isEmpty() && lower != key && lower != wwwPrefix() + key)
        return title;
    if (isGroundingRedirect(link))
        return std::nullopt;
    const QStringList components = link.url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (!components.isEmpty())
        return components.last();
    return std::nullopt;
}

QString groupRowTitle(const AssistantLink &link, qsizetype position)
{
    if (const auto title = displayTitle(link))
        return *title;
    return QCoreApplication::translate("AssistantSourceLinks", "Reference %1").arg(QString::number(position + 1));
}

QString groupRowTooltip(const AssistantLink &link, qsizetype position)
{
    if (groupRowTitle(link, position) == link.title)
        return link.title;
    return singleRowTooltip(link);
}

QString singleRowTooltip(const AssistantLink &link)
{
    if (isGroundingRedirect(link))
        return hostKey(link);
    return link.url.toString(QUrl::FullyEncoded);
}

}
