/*
 * Converts rectangles and points between y-downward and y-upward coordinates; a flipped
 * rectangle's origin moves to its opposite horizontal edge, so its height is subtracted along with
 * its y.
 */
#include "app/screenshot/ScreenSpace.h"

#include <cmath>

QRectF ScreenSpace::fromQt(const QRectF &qtRect, const QRectF &primary)
{
    // With a 1080-high primary at 0,0, a rectangle at y 50 and 200 high gets y 1080 - 50 - 200 =
    // 830.
    return {qtRect.x() - primary.x(), primary.y() + primary.height() - qtRect.y() - qtRect.height(), qtRect.width(),
            qtRect.height()};
}

QRectF ScreenSpace::toQt(const QRectF &desktopRect, const QRectF &primary)
{
    return {desktopRect.x() + primary.x(), primary.y() + primary.height() - desktopRect.y() - desktopRect.height(),
            desktopRect.width(), desktopRect.height()};
}

QPointF ScreenSpace::viewPoint(const QPointF &widgetPosition, qreal viewHeight)
{
    return {widgetPosition.x(), viewHeight - widgetPosition.y()};
}

QRectF ScreenSpace::rectBetween(const QPointF &a, const QPointF &b)
{
    // The corners may come in either order; the size is never negative.
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}

QRectF ScreenSpace::toGlobal(const QRectF &viewRect, const QRectF &screenFrame)
{
    // With y upward, topLeft() holds the smallest y: the screen's lower-left corner.
    return viewRect.translated(screenFrame.topLeft());
}

QRectF ScreenSpace::sourceRect(const QRectF &selection, const QRectF &screenFrame)
{
    return {selection.x() - screenFrame.x(),
            screenFrame.height() - (selection.y() - screenFrame.y()) - selection.height(), selection.width(),
            selection.height()};
}

QSize ScreenSpace::outputPixels(const QSizeF &size, qreal scale)
{
    // 100.5 points at scale 1.5 give 150 pixels, not 151.
    return {int(std::trunc(size.width() * scale)), int(std::trunc(size.height() * scale))};
}
