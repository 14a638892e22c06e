#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>

// Screen rectangles travel through the shell in desktop space: points, origin at the lower-left
// corner of the primary screen, y upward. Qt's top-left space is converted only here. Pure.
namespace ScreenSpace {
// A rectangle of Qt's virtual desktop in desktop space, and back; primary is the primary
// screen's Qt geometry.
QRectF fromQt(const QRectF &qtRect, const QRectF &primary);
QRectF toQt(const QRectF &desktopRect, const QRectF &primary);
// A widget position (y downward) as a view point (origin at the view's lower-left corner).
QPointF viewPoint(const QPointF &widgetPosition, qreal viewHeight);
// The rectangle spanned by two corners.
QRectF rectBetween(const QPointF &a, const QPointF &b);
// A view rectangle of the overlay covering screenFrame, in desktop space.
QRectF toGlobal(const QRectF &viewRect, const QRectF &screenFrame);
// The selection relative to its screen's top-left corner, y downward: what a grab of that
// screen takes.
QRectF sourceRect(const QRectF &selection, const QRectF &screenFrame);
// Pixels of a capture: the size times the scale, each truncated.
QSize outputPixels(const QSizeF &size, qreal scale);
}
