#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>

class QScreen;
class ScreenshotOverlayView;
class FrozenScreen;

// A borderless window over one whole screen, above everything and outside the window
// manager's control (override-redirect), so it covers panels and full-screen windows alike. It
// is kept between selections: hidden, then shown again over a new picture.
class ScreenshotOverlayWindow : public QWidget
{
    Q_OBJECT

public:
    // screenFrame is the screen's frame in desktop space; frozen the screen's picture.
    ScreenshotOverlayWindow(QScreen *screen, const QRectF &screenFrame, const QPixmap &frozen);
    ScreenshotOverlayWindow(QScreen *screen, const QRectF &screenFrame, std::unique_ptr<FrozenScreen> frozen);

    // Covers the screen again, as it is now, with a new picture of it.
    void restart(const QRectF &screenFrame, const QPixmap &frozen);
    void restart(const QRectF &screenFrame, std::unique_ptr<FrozenScreen> frozen);

    QScreen *targetScreen() const { return m_targetScreen; }
    QRectF screenFrame() const { return m_screenFrame; }
    ScreenshotOverlayView *view() const { return m_view; }

private:
    void setUp();

    QPointer<QScreen> m_targetScreen;
    QRectF m_screenFrame;
    ScreenshotOverlayView *m_view;
};
