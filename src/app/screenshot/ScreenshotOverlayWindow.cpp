#include "app/screenshot/ScreenshotOverlayWindow.h"

#include "app/screenshot/ScreenshotOverlayView.h"

#include <QScreen>
#include <QVBoxLayout>

ScreenshotOverlayWindow::ScreenshotOverlayWindow(QScreen *screen, const QRectF &screenFrame, const QPixmap &frozen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                           | Qt::NoDropShadowWindowHint)
    , m_targetScreen(screen)
    , m_screenFrame(screenFrame)
    , m_view(new ScreenshotOverlayView(screenFrame, frozen, this))
{
    setWindowTitle(tr("Corvane Screenshot"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setGeometry(screen->geometry());
}
