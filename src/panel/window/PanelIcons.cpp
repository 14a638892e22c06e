/*
 * Turns a symbol's name into an icon or a pixmap ready to draw. A pixmap is looked up in Qt's
 * shared cache first; on a miss it is drawn in device pixels, turned, tinted and stored for the
 * next paint.
 */
#include "panel/window/PanelIcons.h"
#include "resources/Symbols.h"

#include <QPainter>
#include <QPixmapCache>

namespace PanelIcons {

QIcon icon(const QString &name)
{
    return Symbols::icon(name);
}

namespace {

QPixmap render(const QString &name, int size, qreal devicePixelRatio, const QColor &tint, qreal degrees)
{
    // Rounded up to whole device pixels: 14 at a ratio of 1.25 is 17.5, so 18.
    const int side = qCeil(size * devicePixelRatio);
    QPixmap result(side, side);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (degrees != 0) {
        painter.translate(side / 2.0, side / 2.0);
        painter.rotate(degrees);
        painter.translate(-side / 2.0, -side / 2.0);
    }
    painter.drawPixmap(0, 0, icon(name).pixmap(QSize(side, side)));
    if (tint.isValid()) {
        // The fill must cover the whole square; still turned, it would miss the corners.
        painter.resetTransform();
        // SourceIn keeps the alpha already drawn and replaces only the colour, so soft edges stay
        // soft.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), tint);
    }
    painter.end();
    // Set only after painting, because the coordinates above are device pixels and a ratio set
    // earlier would scale them.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace

QPixmap pixmap(const QString &name, int size, qreal devicePixelRatio, const QColor &tint, qreal degrees)
{
    // Painted on every paint of every panel: rendering the SVG each time shows in the first paint.
    const QString key = QStringLiteral("panelicon/%1/%2/%3/%4/%5")
                            .arg(name)
                            .arg(size)
                            .arg(devicePixelRatio)
                            .arg(tint.isValid() ? tint.rgba() : 0u)
                            .arg(degrees);
    QPixmap result;
    if (QPixmapCache::find(key, &result))
        return result;
    result = render(name, size, devicePixelRatio, tint, degrees);
    // The cache may drop entries or decline one, so the result is returned from here rather than
    // read back.
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace PanelIcons
