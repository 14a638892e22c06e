#include "panel/window/ResultPanelController.h"

#include "core/AppState.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/PlainText.h"
#include "panel/window/DraggablePanel.h"
#include "panel/window/ErrorView.h"
#include "panel/window/PanelGeometry.h"
#include "panel/window/SelectionChipPresenter.h"
#include "panel/window/UnifiedPanelView.h"
#include "platform/Unavailable.h"
#include "platform/WindowHints.h"

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QCursor>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {
constexpr int copiedToastMs = 1500;
constexpr int prepareDelayMs = 100;

int tabIndex(PanelTab tab)
{
    return tab == PanelTab::Grammar ? 0 : 1;
}

QRectF desktopRect(const QRectF &qtRect)
{
    return PanelGeometry::toDesktopSpace(qtRect, ResultPanelController::desktopFlipY());
}

QRect qtRect(const QRectF &desktopRect)
{
    return PanelGeometry::toQtSpace(desktopRect, ResultPanelController::desktopFlipY()).toAlignedRect();
}

QRectF pointerAnchor()
{
    return PanelGeometry::mouseAnchor(
        PanelGeometry::toDesktopSpace(QPointF(QCursor::pos()), ResultPanelController::desktopFlipY()));
}

// A window shaped by this shows nothing and takes no press (the shape lies outside it).
QRegion nothingShown()
{
    return QRegion(-1, -1, 1, 1);
}

// The native window's shape only (none: its whole rectangle): the widgets paint as ever, and
// what they painted shows as soon as the shape allows.
void setWindowShape(QWidget *window, const QRegion &shape)
{
    if (QWindow *handle = window->windowHandle())
        handle->setMask(shape);
}

// Mapped without the window manager giving it the focus. Qt reads the widget attribute only
// when it makes the native window; for one made already, it reads this property when it maps.
void showWithoutActivating(QWidget *window, bool on)
{
    window->setAttribute(Qt::WA_ShowWithoutActivating, on);
    if (QWindow *handle = window->windowHandle())
        handle->setProperty("_q_showWithoutActivating", on);
}
} // namespace

ResultPanelController::ResultPanelController()
    : m_panelState(new UnifiedPanelState(this))
{
    SelectionChipPresenter::install();
    // The next panels are built once the one just shown has painted and its request is away.
    m_prepareTimer.setSingleShot(true);
    m_prepareTimer.setInterval(prepareDelayMs);
    connect(&m_prepareTimer, &QTimer::timeout, this, &ResultPanelController::prepareNextPanels);
    m_parkTimer.setSingleShot(true);
    m_parkTimer.setInterval(parkDelayMs);
    connect(&m_parkTimer, &QTimer::timeout, this, [this] {
        for (TabWindow &slot : m_tabs)
            parkPanel(slot);
        // The monitor connects on first use: now rather than on the first show.
        if (m_outsidePress)
            m_outsidePress->isAvailable();
    });
}

ResultPanelController::~ResultPanelController()
{
    if (m_outsidePress)
        m_outsidePress->stop();
    delete m_panel;
    for (const TabWindow &tab : m_tabs)
        delete tab.panel;
}

qreal ResultPanelController::desktopFlipY()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return 0;
    const QRect geometry = primary->geometry();
    return geometry.y() + geometry.height();
}

void ResultPanelController::setAnchor(const QRectF &anchorRect, bool fromSelection)
{
    m_anchorRect = anchorRect;
    m_anchorFromAX = fromSelection;
}

void ResultPanelController::setAnchorFromQtRect(const QRectF &rect, bool fromSelection)
{
    setAnchor(desktopRect(rect), fromSelection);
}

QList<QWidget *> ResultPanelController::windows() const
{
    QList<QWidget *> held;
    if (m_panel)
        held << m_panel;
    for (const TabWindow &slot : m_tabs) {
        if (slot.panel && slot.panel != m_panel)
            held << slot.panel;
    }
    return held;
}

bool ResultPanelController::isPanelVisible() const
{
    return m_panel && m_panel->isVisible() && !m_panel->isMinimized();
}

void ResultPanelController::setWindowHints(std::unique_ptr<WindowHints> hints)
{
    m_windowHints = std::move(hints);
    // New hints, a new look at the window manager; without any, the windows wait unmapped.
    m_parkingRefused = false;
    if (m_windowHints)
        return;
    for (TabWindow &slot : m_tabs) {
        if (slot.parked)
            unpark(slot);
    }
}

DraggablePanel *ResultPanelController::parkedPanel(PanelTab tab) const
{
    const TabWindow &slot = m_tabs[tabIndex(tab)];
    return slot.parked ? slot.panel.data() : nullptr;
}

void ResultPanelController::setOutsidePressMonitor(std::unique_ptr<OutsidePressMonitor> monitor)
{
    if (m_outsidePress)
        m_outsidePress->stop();
    m_outsidePress = std::move(monitor);
    if (m_outsidePress)
        connect(m_outsidePress.get(), &OutsidePressMonitor::pressedOutside, this,
                &ResultPanelController::handleOutsidePress);
}

void ResultPanelController::showPanel(PanelTab tab, const QString &originalText, bool canReplace, bool isSourceNative,
                                      bool fitWidthToText)
{
    if (isPanelVisible() && m_panelState->isPinned()) {
        withdrawReadyPanel();
        Q_EMIT panelWillShow();
        m_panelState->grammarState()->reset(originalText, canReplace);
        m_panelState->translationState()->reset(originalText, canReplace);
        m_panelState->translationState()->setIsSourceNative(isSourceNative);
        m_panelState->wordLookupState()->reset();
        m_panelState->setSelectedTab(tab);
        m_panelState->setShowCopiedToast(false);
        return;
    }

    dismiss();
    TabWindow &slot = m_tabs[tabIndex(tab)];
    if (m_readied != slot.panel)
        withdrawReadyPanel();
    if (!slot.fresh || !slot.state || !slot.view || !slot.panel)
        prepareTab(tab);
    slot.fresh = false;
    UnifiedPanelState *state = slot.state;
    UnifiedPanelView *view = slot.view;
    // Asked to show first: the window manager maps it while the text is laid out below, and the
    // first paint comes after both.
    showPanelWindow(slot.panel, fitWidthToText ? std::optional<qreal>(preferredWidth(originalText)) : std::nullopt,
                    true);
    state->grammarState()->reset(originalText, canReplace);
    state->translationState()->reset(originalText, canReplace);
    state->translationState()->setIsSourceNative(isSourceNative);
    UnifiedPanelState *previous = m_panelState;
    m_panelState = state;
    retireState(previous);
    Q_EMIT panelStateChanged();
    Q_EMIT panelWillShow();
    // Rendered now, so the first paint finds the text laid out.
    view->flush();
    m_prepareTimer.start();
}

void ResultPanelController::dressPanel(DraggablePanel *panel, UnifiedPanelState *state)
{
    // The title bar shows the state's title and pin.
    panel->setupTitleLabel(state->panelTitle());
    panel->installPinButton(state);
    connect(state, &UnifiedPanelState::panelTitleChanged, panel, [state, panel] {
        if (panel->titleLabel())
            panel->titleLabel()->setText(state->panelTitle());
    });
}

UnifiedPanelState *ResultPanelController::buildState(PanelTab tab)
{
    auto *state = new UnifiedPanelState(this);
    state->setSelectedTab(tab);
    connect(state, &UnifiedPanelState::dismissRequested, this, &ResultPanelController::dismiss);
    connect(state, &UnifiedPanelState::replaceRequested, this, &ResultPanelController::replaceRequested);
    connect(state, &UnifiedPanelState::tabSwitchRequested, this, &ResultPanelController::tabSwitchRequested);
    connect(state, &UnifiedPanelState::wordLookupRequested, this, &ResultPanelController::wordLookupRequested);
    connect(state, &UnifiedPanelState::askAssistantRequested, this, &ResultPanelController::askAssistantRequested);
    return state;
}

void ResultPanelController::prepareTab(PanelTab tab)
{
    TabWindow &slot = m_tabs[tabIndex(tab)];
    if (slot.panel)
        slot.panel->finishClosing();
    // What a window on screen shows stays.
    if (slot.panel && slot.panel->isVisible())
        return;
    UnifiedPanelState *state = buildState(tab);
    auto *view = new UnifiedPanelView(state);
    connect(view, &UnifiedPanelView::copyRequested, this, &ResultPanelController::copyToPasteboard);
    // Laid out at the size it will most likely show with.
    const int fontSize = int(AppState::shared().resultPanelFontSize());
    const QSize frame =
        DraggablePanel::frameSize(PanelGeometry::initialContentSize(fontSize, true, std::nullopt).toSize());
    DraggablePanel *panel = slot.panel;
    if (panel) {
        // The state shown last may still be current: it only loses its hold on this window.
        if (UnifiedPanelState *old = slot.state)
            disconnect(old, nullptr, panel, nullptr);
        panel->setContent(view);
        if (slot.state && slot.state != m_panelState)
            slot.state->deleteLater();
    } else {
        panel = new DraggablePanel(view);
        slot.panel = panel;
    }
    dressPanel(panel, state);
    panel->resize(frame);
    panel->ensurePolished();
    if (panel->layout())
        panel->layout()->activate();
    slot.state = state;
    slot.view = view;
    slot.fresh = true;
    // Its window and back buffer exist before the shortcut too: made and first touched at the
    // first paint, a buffer of this size costs milliseconds. Reused, they stay.
    if (panel->testAttribute(Qt::WA_WState_Created))
        return;
    panel->winId();
    if (QBackingStore *store = panel->backingStore()) {
        const QRect area(QPoint(), panel->size());
        store->resize(area.size());
        store->beginPaint(area);
        if (QPaintDevice *device = store->paintDevice()) {
            QPainter painter(device);
            painter.fillRect(area, panel->palette().color(QPalette::Window));
        }
        store->endPaint();
    }
}

void ResultPanelController::retireState(UnifiedPanelState *state)
{
    if (!state)
        return;
    // A hidden window still showing it drops its view first, so no view outlives its state.
    for (TabWindow &slot : m_tabs) {
        if (slot.state != state)
            continue;
        if (slot.panel)
            slot.panel->setContent(nullptr);
        slot.state = nullptr;
        slot.view = nullptr;
        slot.fresh = false;
    }
    // Whoever still holds it (a late reply) sees it go with the next turn.
    state->deleteLater();
}

bool ResultPanelController::isTabWindow(const DraggablePanel *panel) const
{
    for (const TabWindow &slot : m_tabs) {
        if (panel && slot.panel == panel)
            return true;
    }
    return false;
}

void ResultPanelController::prepareNextPanels()
{
    for (const PanelTab tab : {PanelTab::Grammar, PanelTab::Translate}) {
        TabWindow &slot = m_tabs[tabIndex(tab)];
        if (!slot.fresh || !slot.state || !slot.view || !slot.panel)
            prepareTab(tab);
        // Parked at once after a panel closed, so the next capture finds it waiting.
        if (!m_parkTimer.isActive())
            parkPanel(slot);
    }
}

// The window manager takes the window in now, while nothing waits for it, and keeps it minimized
// until a capture shows it: that show is the window manager's quickest, no new window to frame.
void ResultPanelController::parkPanel(TabWindow &slot)
{
    DraggablePanel *panel = slot.panel;
    if (!panel || !slot.fresh || panel->isVisible() || m_parkingRefused || !m_windowHints)
        return;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !m_windowHints->windowManagerRunning())
        return;
    const quintptr window = panel->winId();
    // Whatever the window manager makes of the request, nothing of the waiting window shows.
    setWindowShape(panel, nothingShown());
    // The panel joins every desktop, and a waiting window is in no list of windows.
    m_windowHints->stickToAllDesktops(window);
    m_windowHints->leaveOutOfWindowLists(window);
    showWithoutActivating(panel, true);
    panel->showMinimized();
    slot.parked = true;
    QTimer::singleShot(parkCheckDelayMs, this,
                       [this, waiting = QPointer<DraggablePanel>(panel)] { checkParked(waiting); });
}

// A window manager without minimized windows (a tiling one, say) maps it as any other: from then
// on the windows wait unmapped and are readied while a selection is read.
void ResultPanelController::checkParked(DraggablePanel *panel)
{
    for (TabWindow &slot : m_tabs) {
        if (!panel || slot.panel != panel || !slot.parked || !m_windowHints)
            continue;
        if (m_windowHints->isMinimizedByWindowManager(panel->winId()))
            return;
        m_parkingRefused = true;
        for (TabWindow &other : m_tabs) {
            if (other.parked)
                unpark(other);
        }
    }
}

void ResultPanelController::unpark(TabWindow &slot)
{
    slot.parked = false;
    DraggablePanel *panel = slot.panel;
    if (!panel)
        return;
    // Qt maps a window it takes out of the minimized state: done while the shape still hides it.
    panel->setWindowState(panel->windowState() & ~Qt::WindowMinimized);
    panel->hide();
    setWindowShape(panel, QRegion());
    showWithoutActivating(panel, false);
}

void ResultPanelController::readyPanel(PanelTab tab)
{
    // A visible pinned panel is reused where it is.
    if (isPanelVisible() && m_panelState->isPinned()) {
        withdrawReadyPanel();
        return;
    }
    const TabWindow &slot = m_tabs[tabIndex(tab)];
    if (m_readied != slot.panel)
        withdrawReadyPanel();
    // Only a prepared window waiting hidden; any other shows the usual way. An empty shape hides
    // a mapped window on X11 only.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (!slot.fresh || !slot.state || !slot.view || !slot.panel || slot.panel->isVisible())
        return;
    DraggablePanel *panel = slot.panel;
    // Unseen and out of the way: the user's window keeps the focus and the presses while its
    // selection is read. Placed as for a selection without bounds, so that often it need not move.
    showWithoutActivating(panel, true);
    setWindowShape(panel, nothingShown());
    if (const auto frame = placedGeometry(panel->size(), pointerAnchor(), false))
        panel->setGeometry(*frame);
    panel->show();
    m_readied = panel;
}

void ResultPanelController::withdrawReadyPanel()
{
    DraggablePanel *panel = m_readied;
    m_readied = nullptr;
    if (!panel || panel == m_panel)
        return;
    panel->hide();
    setWindowShape(panel, QRegion());
    showWithoutActivating(panel, false);
}

void ResultPanelController::showError(const QString &message)
{
    auto *view = new ErrorView(message);
    connect(view, &ErrorView::dismissRequested, this, &ResultPanelController::dismiss);
    createPanel(view, std::nullopt, false);
}

void ResultPanelController::dismiss()
{
    if (m_outsidePress)
        m_outsidePress->stop();
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    if (DraggablePanel *panel = m_panel) {
        m_prepareTimer.start();
        m_panel = nullptr;
        panel->disconnect(this);
        // A tab's window waits hidden for the next capture. A long reply's window leaves the
        // screen at once and hides its widgets over the next turns.
        if (isTabWindow(panel)) {
            panel->closeInTurns(m_windowHints.get());
        } else {
            panel->close();
            panel->deleteLater();
        }
    }
    Q_EMIT panelDidClose();
}

void ResultPanelController::createPanel(QWidget *root, std::optional<qreal> requestedWidth, bool scalesWithFont)
{
    auto *panel = new DraggablePanel(root);
    // The state current now stays current while this panel lives: a new one dismisses it.
    dressPanel(panel, m_panelState);
    showPanelWindow(panel, requestedWidth, scalesWithFont);
}

void ResultPanelController::showPanelWindow(DraggablePanel *panel, std::optional<qreal> requestedWidth,
                                            bool scalesWithFont)
{
    dismiss();
    m_scalesWithFont = scalesWithFont;
    const int fontSize = int(AppState::shared().resultPanelFontSize());
    const QSizeF contentSize = PanelGeometry::initialContentSize(fontSize, scalesWithFont, requestedWidth);
    panel->resize(DraggablePanel::frameSize(contentSize.toSize()));
    connect(panel, &DraggablePanel::closed, this, &ResultPanelController::panelDidClose);
    m_panel = panel;
    positionPanel();
    // A readied window is mapped already: placed and given its shape, it shows.
    if (m_readied == panel) {
        m_readied = nullptr;
        setWindowShape(panel, QRegion());
    }
    // A parked one is placed while minimized; the window manager then only shows it.
    bool parked = false;
    for (TabWindow &slot : m_tabs) {
        if (slot.panel == panel && slot.parked) {
            slot.parked = false;
            parked = true;
        }
    }
    // One the window manager let out of the minimized state meanwhile is on screen already with
    // nothing shown: given its shape back, it shows.
    if (parked)
        setWindowShape(panel, QRegion());
    if (parked && panel->isMinimized()) {
        showWithoutActivating(panel, false);
        panel->showNormal();
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    showWithoutActivating(panel, false);

    m_shownAt.start();
    // The application hands in the desktop's monitor; without one, Escape still closes the panel.
    if (!m_outsidePress)
        setOutsidePressMonitor(std::make_unique<UnavailableOutsidePressMonitor>());
    m_outsidePress->start();
    qApp->installEventFilter(this);
    m_filtering = true;
}

QScreen *ResultPanelController::panelScreen() const
{
    if (m_panel && m_panel->screen())
        return m_panel->screen();
    return QGuiApplication::primaryScreen();
}

void ResultPanelController::positionPanel()
{
    QRectF anchor;
    bool fromSelection = false;
    if (!m_anchorRect || *m_anchorRect == QRectF()) {
        anchor = pointerAnchor();
    } else {
        anchor = *m_anchorRect;
        fromSelection = m_anchorFromAX;
        m_anchorRect.reset();
        m_anchorFromAX = false;
    }
    if (const auto frame = placedGeometry(m_panel->size(), anchor, fromSelection))
        m_panel->setGeometry(*frame);
}

std::optional<QRect> ResultPanelController::placedGeometry(const QSize &size, const QRectF &anchor,
                                                           bool fromSelection) const
{
    // The screen that holds the selection, else the one under the pointer.
    const QPoint anchorCentre = PanelGeometry::toQtSpace(anchor, desktopFlipY()).center().toPoint();
    QScreen *screen = QGuiApplication::screenAt(anchorCentre);
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QRectF visible = desktopRect(screen->availableGeometry());
    return qtRect(PanelGeometry::placedFrame(size, visible, anchor, fromSelection));
}

void ResultPanelController::handleOutsidePress()
{
    if (!m_panel || !m_shownAt.isValid() || m_shownAt.elapsed() < PanelGeometry::outsideClickGraceMs)
        return;
    if (m_panelState->isPinned())
        return;
    if (PanelGeometry::isOutsidePress(m_panel->frameGeometry(), QCursor::pos()))
        dismiss();
}

bool ResultPanelController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!m_panel || widget->window() != m_panel || !m_panel->isActiveWindow())
        return false;
    return handleKeyPress(static_cast<QKeyEvent *>(event));
}

bool ResultPanelController::handleKeyPress(QKeyEvent *event)
{
    if (!m_scalesWithFont) {
        if (event->key() != Qt::Key_Escape)
            return false;
        dismiss();
        return true;
    }
    if (handleFontZoomKey(event))
        return true;
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return performPrimaryAction();
    return false;
}

bool ResultPanelController::handleFontZoomKey(QKeyEvent *event)
{
    const std::optional<int> step = PanelGeometry::fontZoomStep(event->modifiers(), event->key());
    if (!step)
        return false;
    if (const std::optional<int> size =
            PanelGeometry::zoomedFontSize(int(AppState::shared().resultPanelFontSize()), *step)) {
        AppState::shared().setResultPanelFontSize(*size);
        resizeForFontStep(*step);
    }
    return true;
}

void ResultPanelController::resizeForFontStep(int step)
{
    QScreen *screen = panelScreen();
    if (!m_panel || !screen)
        return;
    const QSize minimumFrame = DraggablePanel::frameSize(
        QSize(int(PanelGeometry::minimumContentWidth), int(PanelGeometry::minimumContentHeight)));
    const QRectF frame = desktopRect(m_panel->geometry());
    const QRectF resized =
        PanelGeometry::resizedForFontStep(frame, minimumFrame, desktopRect(screen->availableGeometry()), step);
    if (resized != frame)
        m_panel->setGeometry(qtRect(resized));
}

void ResultPanelController::growForWordMeaning()
{
    QScreen *screen = panelScreen();
    if (!m_panel || !screen)
        return;
    const QRectF frame = desktopRect(m_panel->geometry());
    const QRectF grown = PanelGeometry::grownForWordMeaning(frame, desktopRect(screen->availableGeometry()));
    if (grown == frame)
        return;
    auto *animation = new QPropertyAnimation(m_panel, "geometry", m_panel);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(qtRect(grown));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ResultPanelController::warmUp()
{
    // At start the window manager takes them in a moment later, off start-up's path.
    m_parkTimer.start();
    prepareNextPanels();
    // Drawn once with every printable ASCII character, so the first panel's text finds its glyphs
    // made.
    QString sample;
    for (char c = ' '; c <= '~'; ++c)
        sample += QLatin1Char(c);
    for (const TabWindow &prepared : m_tabs) {
        UnifiedPanelState *state = prepared.state;
        if (!state || !prepared.view || !prepared.fresh)
            continue;
        state->grammarState()->reset(tr("Refining...") + QLatin1Char(' ') + sample, true);
        state->translationState()->reset(tr("Translating...") + QLatin1Char(' ') + sample, true);
        prepared.view->flush();
        QImage image(prepared.panel->size(), QImage::Format_ARGB32_Premultiplied);
        prepared.panel->render(&image);
        // Hidden as they are, the prepared panels carry no text until one is shown.
        state->grammarState()->reset(QString(), false);
        state->translationState()->reset(QString(), false);
        prepared.view->flush();
    }
}

qreal ResultPanelController::preferredWidth(const QString &text) const
{
    const QFont font = PanelStyle::systemFont(qreal(AppState::shared().resultPanelFontSize()));
    return PanelGeometry::preferredWidth(text, QFontMetricsF(font));
}

bool ResultPanelController::performPrimaryAction()
{
    QString text;
    bool replace = false;
    if (m_panelState->selectedTab() == PanelTab::Translate) {
        const LiveTranslationState *translation = m_panelState->translationState();
        if (!translation->isComplete() && translation->alternatives().isEmpty())
            return false;
        text = translation->translatedText();
        replace = translation->canReplace() && !translation->isWordDefinition();
    } else {
        const LiveGrammarState *grammar = m_panelState->grammarState();
        text = grammar->correctedText();
        if (text == grammar->originalText() && grammar->canReplace())
            return false;
        replace = grammar->canReplace();
    }
    if (text.trimmed().isEmpty())
        return false;
    if (replace)
        m_panelState->requestReplace(text);
    else
        copyToPasteboard(text);
    return true;
}

void ResultPanelController::copyToPasteboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(PlainText::handedOn(text));
    UnifiedPanelState *state = m_panelState;
    state->setShowCopiedToast(true);
    // The same state object, even if a new panel has replaced it meanwhile.
    QTimer::singleShot(copiedToastMs, state, [state] { state->setShowCopiedToast(false); });
}
