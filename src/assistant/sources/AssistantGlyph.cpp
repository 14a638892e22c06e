/*
 * Draws an SVG glyph from the resources and recolours it. icon() wraps what pixmap() returns, so
 * both follow the same path and no state is kept between calls.
 */
#include "assistant/sources/AssistantGlyph.h"

#include <QPainter>

namespace AssistantGlyph {

QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    const QIcon source(QStringLiteral(":/assistant/%1.svg").arg(name));
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap = source.pixmap(QSize(pixels, pixels));
    // A name with no picture gives a transparent pixmap, which the tint below leaves transparent.
    if (pixmap.isNull()) {
        pixmap = QPixmap(pixels, pixels);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    // SourceIn keeps the glyph's alpha and replaces its colour, so soft edges survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon icon(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    return QIcon(pixmap(name, color, size, devicePixelRatio));
}

}
