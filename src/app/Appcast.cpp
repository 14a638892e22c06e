/*
 * Turns the bytes of an RSS update feed into a list of releases and picks the newest one above a
 * given version. The parser passes over the XML once and collects the raw texts of the current
 * item; at the item's end tag they are condensed into one version and one page address. Items
 * whose version has no leading number are dropped there. The selection then works on the finished
 * list alone, and nothing is kept between calls.
 */
#include "app/Appcast.h"

#include <QXmlStreamReader>

namespace {
// Gives an empty QUrl for anything refused, such as a relative path or a file address, which
// finish() takes as the cue to try the next link.
QUrl webPage(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A feed may name anything; only web pages are ever handed to the browser.
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
        return {};
    return url;
}

// Raw texts of one item. Element and enclosure values stay apart because they may come in any
// order in the document; which one counts is settled in finish().
struct ItemFields
{
    QString title;
    QString link;
    QString releaseNotesLink;
    QString shortVersion;
    QString version;
    QString enclosureShortVersion;
    QString enclosureVersion;
};

AppcastItem finish(const ItemFields &fields)
{
    AppcastItem item;
    item.title = fields.title.trimmed();
    // The first text that is not blank wins, and short versions go before plain ones. With a blank
    // shortVersion, "1.4" on the enclosure and "812" as version, versionText becomes "1.4".
    for (const QString &candidate :
         {fields.shortVersion, fields.enclosureShortVersion, fields.version, fields.enclosureVersion}) {
        if (!candidate.trimmed().isEmpty()) {
            item.versionText = candidate.trimmed();
            break;
        }
    }
    // Reads the leading numbers only: "1.4-beta" gives 1.4, while "beta" gives a null version, on
    // which parse() drops the item.
    item.version = QVersionNumber::fromString(item.versionText);
    item.releasePage = webPage(fields.link);
    if (item.releasePage.isEmpty())
        item.releasePage = webPage(fields.releaseNotesLink);
    return item;
}
}

std::optional<QList<AppcastItem>> Appcast::parse(const QByteArray &xml, QString *error)
{
    QXmlStreamReader reader(xml);
    QList<AppcastItem> items;
    bool sawRss = false;
    std::optional<ItemFields> item;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // This is the local name without its namespace prefix, so a prefixed version element
            // matches as plain "version".
            const QStringView name = reader.name();
            if (!sawRss) {
                if (name != QLatin1String("rss")) {
                    reader.raiseError(QStringLiteral("not an RSS feed"));
                    break;
                }
                sawRss = true;
            } else if (name == QLatin1String("item")) {
                // item is set only between an item's start and end tags, which keeps the channel's
                // own title and link out of the releases.
                item = ItemFields();
            } else if (item && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                for (const QXmlStreamAttribute &attribute : attributes) {
                    if (attribute.name() == QLatin1String("shortVersionString"))
                        item->enclosureShortVersion = attribute.value().toString();
                    else if (attribute.name() == QLatin1String("version"))
                        item->enclosureVersion = attribute.value().toString();
                }
            } else if (item && name == QLatin1String("title")) {
                // Reads on to the matching end tag. IncludeChildElements keeps the text of nested
                // markup, which would otherwise raise an error.
                item->title = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (item && name == QLatin1String("link")) {
                item->link = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (item && name == QLatin1String("releaseNotesLink")) {
                item->releaseNotesLink = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (item && name == QLatin1String("shortVersionString")) {
                item->shortVersion = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (item && name == QLatin1String("version")) {
                item->version = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            const AppcastItem parsed = finish(*item);
            if (!parsed.version.isNull())
                items.append(parsed);
            item.reset();
        }
    }
    if (!reader.hasError() && !sawRss)
        reader.raiseError(QStringLiteral("the feed is empty"));
    // An error anywhere discards the whole list, including items already read, so a feed cut off
    // halfway is not taken for a complete one.
    if (reader.hasError()) {
        if (error)
            *error = QStringLiteral("The update feed could not be read (%1)").arg(reader.errorString());
        return std::nullopt;
    }
    return items;
}

std::optional<AppcastItem> Appcast::newerThan(const QList<AppcastItem> &items, const QVersionNumber &current)
{
    // Trailing zeros mean nothing: 1.2.0 is the release 1.2.
    const QVersionNumber running = current.normalized();
    std::optional<AppcastItem> newest;
    for (const AppcastItem &item : items) {
        const QVersionNumber version = item.version.normalized();
        // Both sides are normalized because QVersionNumber ranks 1.2.0 above 1.2. When running
        // 1.2.0 with items 1.2, 1.3 and 1.3.0, the first is not newer, the second is taken and the
        // third, being equal, does not replace it.
        if (version > running && (!newest || version > newest->version.normalized()))
            newest = item;
    }
    return newest;
}
