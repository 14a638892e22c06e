/*
 * Holds the main window's content as a stack with two faces, the onboarding and the tab area. The
 * tab area is built in the constructor or, when the onboarding opens first, once that is
 * completed, so members such as m_tabs and m_banner are checked for null before use. A timer polls
 * the accessibility status in both phases and feeds the banner. A tab asked for ahead of time
 * waits in AppState and is picked up when the tab area is shown.
 */
#include "mainwindow/ContentView.h"

#include "assistant/compose/AssistantComposer.h"
#include "assistant/engine/AssistantModel.h"
#include "assistant/window/AssistantView.h"
#include "core/AppState.h"
#include "core/Notifications.h"
#include "core/PreferenceKeys.h"
#include "mainwindow/AccessibilityBanner.h"
#include "mainwindow/HistoryTab.h"
#include "mainwindow/OnboardingView.h"
#include "mainwindow/PlaceholderTab.h"
#include "mainwindow/SettingsTab.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Preferences.h"
#include "platform/WaylandSession.h"
#include "resources/Symbols.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
constexpr int tabAreaMargin = 16;
constexpr int onboardingFadeMs = 300;
}

ContentView::ContentView(Clipboard *clipboard, QWidget *parent)
    : QWidget(parent)
    , m_clipboard(clipboard)
    , m_faces(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_faces);

    const AccessibilityTrust::Status trust = AccessibilityTrust::shared().status();
    // The starting state is taken over silently: a permission that was there at launch is not a
    // change, so checkAccessibility() does not announce it.
    m_accessibilityGranted = trust.trusted;
    m_missing = trust.missing;

    if (opensOnOnboarding())
        m_onboarding = makeOnboardingView();
    m_showOnboarding = m_onboarding != nullptr;
    if (m_showOnboarding)
        m_faces->addWidget(m_onboarding);
    else
        buildTabArea();

    // The check runs during the onboarding too, so a permission granted there is announced.
    m_accessibilityTimer.setInterval(accessibilityCheckIntervalMs);
    connect(&m_accessibilityTimer, &QTimer::timeout, this, &ContentView::checkAccessibility);
    m_accessibilityTimer.start();
    updateTitle();
}

bool ContentView::opensOnOnboarding()
{
    // A preference that was never stored counts as not completed, so a first start shows the
    // onboarding.
    return !Preferences::shared().boolean(PreferenceKeys::hasCompletedOnboarding).value_or(false);
}

QWidget *ContentView::makeOnboardingView()
{
    auto *onboarding = new OnboardingView(m_faces);
    connect(onboarding, &OnboardingView::completed, this, &ContentView::finishOnboarding);
    return onboarding;
}

// Runs once, from the constructor or from finishOnboarding(). Tabs are added in the order History,
// Settings, Assistant, and selectTab() passes its argument on as the tab's index, so this order
// must agree with the tab constants.
void ContentView::buildTabArea()
{
    m_working = new QWidget(m_faces);
    auto *working = new QVBoxLayout(m_working);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(0);

    m_banner = new AccessibilityBanner(m_working);
    // The flag is what keeps the banner closed: updateBanner() runs again when the permission
    // changes and would bring back a banner that had merely been hidden.
    connect(m_banner, &AccessibilityBanner::dismissRequested, this, [this] {
        m_bannerDismissed = true;
        updateBanner();
    });
    working->addWidget(m_banner);

    auto *tabArea = new QWidget(m_working);
    m_tabAreaLayout = new QVBoxLayout(tabArea);
    // The tab bar keeps its place on every tab: the pages carry the padding, the assistant none.
    m_tabAreaLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(tabArea);
    m_tabs->setDocumentMode(true);
    // Inside this class the bare name is a tab index, as in selectTab(HistoryTab) below, so the
    // leading :: is needed to reach the widget type.
    m_historyTab = new ::HistoryTab(m_tabs);
    m_tabs->addTab(m_historyTab, Symbols::icon(QStringLiteral("clock")), tr("History"));
    auto *settingsTab = new ::SettingsTab(m_tabs);
    for (QWidget *page : {static_cast<QWidget *>(m_historyTab), static_cast<QWidget *>(settingsTab)})
        page->setContentsMargins(tabAreaMargin, tabAreaMargin, tabAreaMargin, tabAreaMargin);
    m_tabs->addTab(settingsTab, Symbols::icon(QStringLiteral("gear")), tr("Settings"));
    auto *assistant = new AssistantView(AssistantModel::shared(), m_tabs);
    (new AssistantComposer(AssistantModel::shared(), m_clipboard))->attachTo(*assistant);
    m_tabs->addTab(assistant, Symbols::icon(QStringLiteral("sparkles")), tr("AI Assistant"));
    m_tabAreaLayout->addWidget(m_tabs);
    working->addWidget(tabArea, 1);
    // Connected after the tabs are added, so building them sets no title; both callers run
    // updateTitle() themselves afterwards.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { updateTitle(); });

    // These exist only with the tabs: a show notification during the onboarding has no effect.
    Notifications *notifications = &Notifications::shared();
    connect(notifications, &Notifications::showHistory, m_tabs, [this] { selectTab(HistoryTab); });
    connect(notifications, &Notifications::showSettings, m_tabs, [this] { selectTab(SettingsTab); });
    connect(notifications, &Notifications::showAssistant, m_tabs, [this] { selectTab(AssistantTab); });
    // Lets eventFilter() see when the tab area is shown, the moment a pending tab is applied.
    tabArea->installEventFilter(this);

    m_faces->addWidget(m_working);
    // Needed after the onboarding: adding a page to a stack that already has one does not switch
    // to it.
    m_faces->setCurrentWidget(m_working);
    updateBanner();
}

int ContentView::selectedTab() const
{
    return m_tabs ? m_tabs->currentIndex() : HistoryTab;
}

bool ContentView::isBannerShown() const
{
    // Asks for the banner's own hidden state, not isVisible(), which would also be false while the
    // window itself is not shown.
    return m_banner && !m_banner->isHidden();
}

int ContentView::tabAreaPadding() const
{
    // The left margin stands for the four sides, which buildTabArea() sets alike on the History
    // and Settings pages.
    return m_tabs && m_tabs->currentWidget() ? m_tabs->currentWidget()->contentsMargins().left() : 0;
}

void ContentView::selectTab(int tab)
{
    // During the onboarding there are no tabs and the request is dropped.
    if (m_tabs)
        m_tabs->setCurrentIndex(tab);
}

void ContentView::applyPendingTab()
{
    AppState *state = &AppState::shared();
    const std::optional<int> pending = state->pendingTabIndex();
    if (!pending)
        return;
    // Cleared before use, so the request counts once and a later show leaves the user's choice of
    // tab alone.
    state->setPendingTabIndex(std::nullopt);
    selectTab(*pending);
}

void ContentView::checkAccessibility()
{
    const AccessibilityTrust::Status trust = AccessibilityTrust::shared().status();
    // Announced only on a change to trusted as this view saw it, before the state changes.
    if (trust.trusted && !m_accessibilityGranted)
        Notifications::shared().post(Notifications::AccessibilityPermissionGranted);
    m_missing = trust.missing;
    if (trust.trusted != m_accessibilityGranted) {
        m_accessibilityGranted = trust.trusted;
        updateBanner();
    } else if (m_banner) {
        // The trust is unchanged, but what is missing may differ since the last check; the tooltip
        // follows without resetting the texts.
        m_banner->setDetail(m_missing);
    }
}

void ContentView::finishOnboarding()
{
    // A repeated signal stops here, before a second tab area could be built.
    if (!m_showOnboarding)
        return;
    m_showOnboarding = false;
    buildTabArea();
    m_faces->removeWidget(m_onboarding);
    // Removing a page from the stack does not delete it. The deletion is deferred because this
    // slot is called from a signal of that same widget, whose code is still running.
    m_onboarding->deleteLater();
    m_onboarding = nullptr;
    // Must follow the reset of m_showOnboarding, or the title would lack the tab's name.
    updateTitle();

    // The tabs fade in; the effect goes once they are fully there.
    auto *fade = new QGraphicsOpacityEffect(m_working);
    fade->setOpacity(0);
    m_working->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", fade);
    animation->setDuration(onboardingFadeMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The effect is removed because it would otherwise keep drawing the whole tab area through an
    // offscreen pixmap.
    connect(animation, &QPropertyAnimation::finished, m_working,
            [working = m_working] { working->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ContentView::updateBanner()
{
    if (!m_banner)
        return;
    m_banner->setDetail(m_missing);
    // Under Wayland the banner stays even with everything granted: most windows are out of reach.
    const bool wayland = WaylandSession::detected();
    m_banner->setReasons(!m_accessibilityGranted, wayland);
    // Granted on X11 hides the banner; not granted, or granted under Wayland, shows it until it is
    // dismissed.
    m_banner->setVisible((!m_accessibilityGranted || wayland) && !m_bannerDismissed);
}

void ContentView::updateTitle()
{
    QString title = tr("Corvane");
    if (m_tabs && !m_showOnboarding)
        title += QStringLiteral(" — ") + m_tabs->tabText(m_tabs->currentIndex());
    window()->setWindowTitle(title);
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and do not count as appearing.
    if (!event->spontaneous())
        Q_EMIT appeared();
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    // The parent of the tab widget is the tab area that buildTabArea() installed this filter on.
    // The event is not consumed, so the widget still handles its own show.
    if (event->type() == QEvent::Show && m_tabs && watched == m_tabs->parentWidget())
        applyPendingTab();
    return QWidget::eventFilter(watched, event);
}
