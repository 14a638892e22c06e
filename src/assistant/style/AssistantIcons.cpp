#include "assistant/style/AssistantIcons.h"
#include "resources/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>

namespace {
// Theme names of the freedesktop icon themes; symbols without a fitting one use the bundled SVG.
QString themeName(const QString &symbol)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("sidebar.left"), QStringLiteral("sidebar-show-symbolic")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("pan-end-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("text.book.closed"), QStringLiteral("accessories-dictionary-symbolic")},
    };
    return names.value(symbol);
}
}

QIcon AssistantIcons::icon(const QString &symbol)
{
    const QIcon bundled(Symbols::icon(symbol));
    const QString name = themeName(symbol);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name, bundled);
    return bundled;
}

QPixmap AssistantIcons::tinted(const QString &symbol, const QColor &color, int size, qreal dpr)
{
    // Asked for on every paint: made once per look. A new QIcon per call would also leave one
    // more picture in the pixmap cache each time (its key names the icon object).
    const QString key = QStringLiteral("corvane-assistant-tinted:%1:%2:%3:%4:%5")
                            .arg(symbol, QIcon::themeName(), color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = icon(symbol).pixmap(QSize(size, size), dpr);
    if (pixmap.isNull())
        return pixmap;
    // Symbolic glyphs are one colour: keep their shape, paint them in ours.
    {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}
