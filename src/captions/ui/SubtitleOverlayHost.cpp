#include "captions/ui/SubtitleOverlayHost.h"

#include "captions/SubtitlePanelController.h"
#include "captions/ui/CompositorWatch.h"
#include "captions/ui/SubtitleOverlayView.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

Q_LOGGING_CATEGORY(lcOverlayHost, "corvane.captions.overlay", QtInfoMsg)

namespace {
// Shows the window on every virtual desktop (EWMH: desktop 0xFFFFFFFF). Set before the window
// is mapped, so the window manager reads it when it takes the window.
void stickToAllDesktops(QWidget *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb") || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const QByteArray name("_NET_WM_DESKTOP");
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return;
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom->atom,
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(connection);
    free(atom);
}
}

SubtitleOverlayHost::SubtitleOverlayHost(SubtitlePanelController &controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    connect(&controller, &SubtitlePanelController::panelShownChanged, this, &SubtitleOverlayHost::follow);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] {
        watchPrimaryScreen();
        placePanel();
    });
    watchPrimaryScreen();
    follow(controller.isPanelShown());
}

SubtitleOverlayHost::~SubtitleOverlayHost()
{
    delete m_view;
}

SubtitleOverlayView *SubtitleOverlayHost::view() const
{
    return m_view;
}

QRect SubtitleOverlayHost::placement(const QRect &workArea)
{
    const int width = SubtitleOverlayView::panelWidth;
    const int height = SubtitleOverlayView::panelHeight;
    return QRect(workArea.x() + (workArea.width() - width) / 2,
                 workArea.y() + workArea.height() - bottomMargin - height, width, height);
}

void SubtitleOverlayHost::follow(bool shown)
{
    if (shown && !m_view)
        makePanel();
    else if (!shown && m_view)
        delete m_view;
}

void SubtitleOverlayHost::makePanel()
{
    m_view = new SubtitleOverlayView(m_controller.state());
    followCompositor(m_view);
    placePanel();
    stickToAllDesktops(m_view);
    m_view->show();
}

void SubtitleOverlayHost::followCompositor(SubtitleOverlayView *view)
{
    // The watch lives as long as the panel, so nothing is asked while no captions run.
    auto *watch = new CompositorWatch(view);
    const auto apply = [view](bool running) {
        if (!running)
            qCInfo(lcOverlayHost, "[LiveCaption] No compositor on this screen: the subtitle panel shows its bubble only.");
        view->setComposited(running);
    };
    apply(watch->isRunning());
    connect(watch, &CompositorWatch::runningChanged, view, apply);
}

void SubtitleOverlayHost::placePanel()
{
    if (!m_view)
        return;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_view->setGeometry(placement(screen->availableGeometry()));
}

void SubtitleOverlayHost::watchPrimaryScreen()
{
    if (m_watchedScreen)
        m_watchedScreen->disconnect(this);
    m_watchedScreen = QGuiApplication::primaryScreen();
    if (!m_watchedScreen)
        return;
    connect(m_watchedScreen, &QScreen::availableGeometryChanged, this, &SubtitleOverlayHost::placePanel);
    connect(m_watchedScreen, &QScreen::geometryChanged, this, &SubtitleOverlayHost::placePanel);
}
