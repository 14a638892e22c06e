#pragma once

#include <QRect>
#include <QRegion>
#include <QSize>

#include <memory>

// One screen's picture kept where the display server can draw it, dimmed or as it is, so the
// screenshot overlay never copies a screen's worth of pixels through this process.
class FrozenScreen
{
public:
    virtual ~FrozenScreen() = default;
    virtual QSize size() const = 0;
    // Draws region of the native window (device pixels, window origin = the grab's origin): the
    // dimmed picture, the hole as grabbed, and a white frame borderWidth wide on the hole's edge.
    // False when the window cannot show the picture.
    virtual bool paint(unsigned long window, const QRegion &region, const QRect &hole, int borderWidth) = 0;
};

// Takes such pictures. A desktop without one keeps the overlay's picture in memory instead.
class ScreenFreezer
{
public:
    virtual ~ScreenFreezer() = default;
    // The area of the screen in device pixels, as it is now; none when it cannot be kept.
    virtual std::unique_ptr<FrozenScreen> grab(const QRect &area) = 0;
};
