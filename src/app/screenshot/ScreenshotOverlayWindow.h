#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

class QScreen;
class ScreenshotOverlayView;

// A borderless window over one whole screen, above everything and outside the window
// manager's control (override-redirect), so it covers panels and full-screen windows alike.
class ScreenshotOverlayWindow : public QWidget
{
    Q_OBJECT

public:
    // screenFrame is the screen's frame in desktop space; frozen the screen's picture.
    ScreenshotOverlayWindow(QScreen *screen, const QRectF &screenFrame, const QPixmap &frozen);

    QScreen *targetScreen() const { return m_targetScreen; }
    QRectF screenFrame() const { return m_screenFrame; }
    ScreenshotOverlayView *view() const { return m_view; }

private:
    QPointer<QScreen> m_targetScreen;
    QRectF m_screenFrame;
    ScreenshotOverlayView *m_view;
};
