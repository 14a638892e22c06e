#pragma once

#include <QEvent>
#include <QtGlobal>

class QObject;

// The body text size that a window hands down to the views inside it. A root (the result
// panel, the settings tab) sets it on itself; views look it up through their parents and see
// the default 13 when no ancestor set it.
struct WindowFonts
{
    static constexpr int defaultBodySize = 13;

    int bodySize = defaultBodySize;

    // A style's size at 13 points, scaled to bodySize in floating point.
    constexpr qreal scaled(qreal nominalSize) const { return nominalSize * bodySize / qreal(defaultBodySize); }
    constexpr bool isDefault() const { return bodySize == defaultBodySize; }
    constexpr bool operator==(const WindowFonts &) const = default;

    // The fonts set on the object or its nearest ancestor; the default when none is.
    static WindowFonts of(const QObject *object);
    // Setting or clearing a root sends changeEventType() to it and to everything below it, so
    // views that are already shown follow a zoom at once (they receive it in customEvent()).
    static void set(QObject *root, WindowFonts fonts);
    static void clear(QObject *root);
    static QEvent::Type changeEventType();
};
