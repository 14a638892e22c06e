/*
 * Stretches a single ScreenshotOverlayView over one screen in a frameless top-level window, where
 * the constructor used fixes the kind of picture and each later restart() has to bring the same
 * kind.
 */
#include "app/screenshot/ScreenshotOverlayWindow.h"

#include "app/screenshot/ScreenshotOverlayView.h"
#include "platform/FrozenScreen.h"

#include <QScreen>
#include <QVBoxLayout>

namespace {
// With the window manager bypassed nothing else places the window, so setUp() and restart() set
// its geometry themselves.
constexpr Qt::WindowFlags kFlags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
    | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint;
}

ScreenshotOverlayWindow::ScreenshotOverlayWindow(QScreen *screen, const QRectF &screenFrame, const QPixmap &frozen)
    : QWidget(nullptr, kFlags)
    , m_targetScreen(screen)
    , m_screenFrame(screenFrame)
    , m_view(new ScreenshotOverlayView(screenFrame, frozen, this))
{
    // Reads the screen's geometry unchecked, so the screen must exist at construction.
    setUp();
}

ScreenshotOverlayWindow::ScreenshotOverlayWindow(QScreen *screen, const QRectF &screenFrame,
                                                 std::unique_ptr<FrozenScreen> frozen)
    : QWidget(nullptr, kFlags)
    , m_targetScreen(screen)
    , m_screenFrame(screenFrame)
    , m_view(new ScreenshotOverlayView(screenFrame, std::move(frozen), this))
{
    // The view covers all of it: nothing of the window itself is ever seen.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setUp();
}

void ScreenshotOverlayWindow::setUp()
{
    setWindowTitle(tr("Corvane Screenshot"));
    auto *layout = new QVBoxLayout(this);
    // Without margins the view's size is the window's, which lets view points map straight onto
    // the screen's frame.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setGeometry(m_targetScreen->geometry());
}

void ScreenshotOverlayWindow::restart(const QRectF &screenFrame, const QPixmap &frozen)
{
    m_screenFrame = screenFrame;
    // The screen may have moved or changed size since the last selection. If it is gone, the
    // pointer is null and the old geometry stays.
    if (m_targetScreen && geometry() != m_targetScreen->geometry())
        setGeometry(m_targetScreen->geometry());
    m_view->restart(screenFrame, frozen);
}

void ScreenshotOverlayWindow::restart(const QRectF &screenFrame, std::unique_ptr<FrozenScreen> frozen)
{
    m_screenFrame = screenFrame;
    if (m_targetScreen && geometry() != m_targetScreen->geometry())
        setGeometry(m_targetScreen->geometry());
    m_view->restart(screenFrame, std::move(frozen));
}
