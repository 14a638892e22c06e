#include "panel/window/PanelIcons.h"

#include <QPainter>

namespace PanelIcons {

QIcon icon(const QString &name)
{
    return QIcon(QStringLiteral(":/panel/icons/%1.svg").arg(name));
}

QPixmap pixmap(const QString &name, int size, qreal devicePixelRatio, const QColor &tint, qreal degrees)
{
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
        painter.resetTransform();
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), tint);
    }
    painter.end();
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace PanelIcons
