/*
 * Creates the subtitle panel when the controller shows it and deletes it when the controller hides
 * it, so a hidden panel costs no window. Signals from the controller go to follow, while screen
 * signals go to placePanel, which does nothing without a panel. The compositor's state is passed
 * to the panel for as long as it exists.
 */
#include "captions/ui/SubtitleOverlayHost.h"

#include "captions/SubtitlePanelController.h"
#include "captions/ui/SubtitleOverlayView.h"
#include "platform/WindowHints.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

Q_LOGGING_CATEGORY(lcOverlayHost, "corvane.captions.overlay", QtInfoMsg)

SubtitleOverlayHost::SubtitleOverlayHost(SubtitlePanelController &controller, WindowHints &hints, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_hints(hints)
{
    connect(&controller, &SubtitlePanelController::panelShownChanged, this, &SubtitleOverlayHost::follow);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] {
        watchPrimaryScreen();
        placePanel();
    });
    watchPrimaryScreen();
    // The panel may already be wanted before this host exists, and no signal would repeat that.
    follow(controller.isPanelShown());
}

SubtitleOverlayHost::~SubtitleOverlayHost()
{
    // The panel is a top-level window without a parent, so nothing else deletes it with the host.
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
    // A work area starting at y 40 and 1040 high ends at 1080, so the panel's bottom edge lies at
    // 1030.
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
    // winId() creates the native window, so the hint is given before the panel first appears.
    m_hints.stickToAllDesktops(m_view->winId());
    m_view->show();
}

void SubtitleOverlayHost::followCompositor(SubtitleOverlayView *view)
{
    // The watch lives as long as the panel, so nothing is asked while no captions run.
    CompositorWatch *watch = m_hints.watchCompositor(view);
    const auto apply = [view](bool running) {
        if (!running)
            qCInfo(lcOverlayHost,
                   "[LiveCaption] No compositor on this screen: the subtitle panel shows its bubble only.");
        view->setComposited(running);
    };
    // The signal covers later changes, so the current answer is applied first, before the panel is
    // shown.
    apply(watch->isRunning());
    connect(watch, &CompositorWatch::runningChanged, view, apply);
}

void SubtitleOverlayHost::placePanel()
{
    if (!m_view)
        return;
    // This also takes back a panel the user has dragged elsewhere.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_view->setGeometry(placement(screen->availableGeometry()));
}

void SubtitleOverlayHost::watchPrimaryScreen()
{
    // Dropping the old connections first keeps a single set, even if the primary screen is the
    // same one again.
    if (m_watchedScreen)
        m_watchedScreen->disconnect(this);
    m_watchedScreen = QGuiApplication::primaryScreen();
    if (!m_watchedScreen)
        return;
    connect(m_watchedScreen, &QScreen::availableGeometryChanged, this, &SubtitleOverlayHost::placePanel);
    connect(m_watchedScreen, &QScreen::geometryChanged, this, &SubtitleOverlayHost::placePanel);
}
