/*
 * Holds the shell together: it builds the tray icon and its menu, the global shortcuts, the update
 * check and the text actions, and wires their signals to each other.
 * applicationDidFinishLaunching() drives start-up; the updater and the text actions are created on
 * first use and then kept. Shortcuts and recognized screenshot text both end in the one
 * TextActions object, which reports the panel's state back to the shortcut manager. The main
 * window is not made here: requests for it leave as signals. A custom panel presenter has to be
 * set before anything asks for the text actions.
 */
#include "app/AppDelegate.h"
#include "app/AppIcon.h"
#include "app/ShellLog.h"
#include "platform/ProcessMemory.h"

#include "app/ResultPanelWindowPresenter.h"

#include "app/actions/ResultPanelPresenter.h"
#include "app/actions/TextActions.h"
#include "app/capture/SelectionCapture.h"
#include "app/screenshot/ScreenshotManager.h"
#include "app/shortcuts/KeyboardShortcutManager.h"
#include "platform/Unavailable.h"

#include "BuildConfig.h"
#include "app/UpdateAlerts.h"
#include "app/UpdateChecker.h"
#include "core/AppState.h"
#include "core/GeminiService.h"
#include "core/Notifications.h"
#include "mainwindow/ContentView.h"
#include "platform/AccessibilityTrust.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

// The shortcut backend is only parked in m_shortcuts here; setupShortcuts() hands it on to the
// manager, so nothing is started by constructing the delegate.
AppDelegate::AppDelegate(std::unique_ptr<GlobalShortcuts> shortcuts, CaptureBackends capture, QObject *parent)
    : QObject(parent)
    , m_appState(&AppState::shared())
    , m_updateAlerts(new UpdateAlerts(this))
    , m_shortcuts(std::move(shortcuts))
    , m_capture(new SelectionCapture(capture, this))
{
    connectScreenshotRoad();
}

// Without a desktop backend the delegate still gets working objects: shortcuts that carry the
// reason they are unavailable, and unavailable capture backends, so the rest of the class needs no
// separate path.
AppDelegate::AppDelegate(QObject *parent)
    : AppDelegate(std::make_unique<UnavailableGlobalShortcuts>(tr("No desktop was given to this shell.")),
                  CaptureBackends::unavailable(), parent)
{
}

AppDelegate::~AppDelegate()
{
    // Neither the icon nor the menu is left to a parent: the icon is made without one, and
    // setContextMenu() does not take the menu over. The icon goes first because it refers to the
    // menu.
    delete m_statusItem;
    delete m_statusMenu;
}

// The order matters in places: the shortcut manager exists before the accessibility signal that
// restarts it is connected, and the window is decided last, when tray and shortcuts are set up.
// Without a tray the main window opens at once, and that case wins over onboarding.
void AppDelegate::applicationDidFinishLaunching()
{
    UpdateChecker *updater = updaterController();
    updater->setAutomaticallyChecksForUpdates(true);
    updater->checkForUpdatesInBackground();

    setupStatusItem();
    setupShortcuts();
    // What start-up freed (the panels' first layout and paint, say) goes back once it has settled.
    QTimer::singleShot(std::chrono::seconds(1), this, [] { ProcessMemory::releaseFreedMemory(); });
    // The check-in reports its own failures; start-up goes on regardless.
    runInstallCheckIn();
    checkAccessibilityAtLaunch();
    connect(&Notifications::shared(), &Notifications::accessibilityPermissionGranted, this,
            &AppDelegate::restartShortcutsAfterGrant);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);

    if (!QSystemTrayIcon::isSystemTrayAvailable())
        openMainWindowWithoutTray();
    else if (ContentView::opensOnOnboarding())
        // A first start sets the languages and shortcuts before anything else; a tray icon alone
        // would leave them at their defaults until the user happened to open a window.
        reopen();
}

QList<QWidget *> AppDelegate::windows() const
{
    QList<QWidget *> held;
    if (QMessageBox *alert = m_updateAlerts->shownAlert())
        held << alert;
    return held;
}

// Created on the first call, with the feed address and both connections set before the caller gets
// it, so no check can finish unheard. Later calls return the same object and connect nothing
// twice.
UpdateChecker *AppDelegate::updaterController()
{
    if (!m_updaterController) {
        m_updaterController = new UpdateChecker(this);
        m_updaterController->setFeedAddress(updateFeedAddress());
        connect(m_updaterController, &UpdateChecker::feedLoaded, this, &AppDelegate::updateFeedDidLoad);
        connect(m_updaterController, &UpdateChecker::checkFinished, m_updateAlerts,
                [this](const UpdateCheckResult &result) {
                    // The version is asked for when a result arrives, not when the connection is
                    // made.
                    m_updateAlerts->show(result, m_updaterController->currentVersion());
                });
    }
    return m_updaterController;
}

QString AppDelegate::updateFeedAddress()
{
    QString host = qEnvironmentVariable("CORVANE_UPDATE_HOST");
    if (host.isEmpty())
        host = QStringLiteral(CORVANE_DEFAULT_UPDATE_HOST);
    // Trailing slashes go so that the path is joined by exactly one: "host//" gives
    // "host/appcast.xml". The loop also ends on a host made only of slashes, since an empty string
    // ends with none.
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host + QStringLiteral("/appcast.xml");
}

void AppDelegate::updateFeedDidLoad()
{
    updaterController()->setAutomaticallyChecksForUpdates(true);
}

void AppDelegate::setupStatusItem()
{
    m_statusMenu = buildMenu();
    m_statusItem = new QSystemTrayIcon(appIcon());
    m_statusItem->setToolTip(tr("Corvane"));
    m_statusItem->setContextMenu(m_statusMenu);
    // Any click opens the menu, as on a menu-bar item; a right click does by itself.
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && m_statusMenu)
            m_statusMenu->popup(QCursor::pos());
    });
    m_statusItem->show();
    // Drawn at four sizes for the window manager when a window is made: given to every window
    // once the tray icon is up, so its first window does not wait for it.
    QTimer::singleShot(0, qApp, [] { QApplication::setWindowIcon(appIcon()); });
}

// Meant to run once: the backend is moved out of m_shortcuts, so a second call would have none to
// give the new manager.
void AppDelegate::setupShortcuts()
{
    m_shortcutManager = new KeyboardShortcutManager(*m_appState, std::move(m_shortcuts), this);
    // The user's window still has the focus when a shortcut fires: capture at once.
    TextActions *actions = textActions();
    connect(m_shortcutManager, &KeyboardShortcutManager::refineRequested, actions,
            [actions] { actions->captureFromShortcut(PanelTab::Grammar); });
    connect(m_shortcutManager, &KeyboardShortcutManager::translateRequested, actions,
            [actions] { actions->captureFromShortcut(PanelTab::Translate); });
    connect(m_shortcutManager, &KeyboardShortcutManager::switchToGrammarRequested, actions,
            [actions] { actions->switchToTab(PanelTab::Grammar); });
    connect(m_shortcutManager, &KeyboardShortcutManager::switchToTranslateRequested, actions,
            [actions] { actions->switchToTab(PanelTab::Translate); });
    connect(m_shortcutManager, &KeyboardShortcutManager::screenshotTranslateRequested, this,
            &AppDelegate::manualScreenshotTranslate);
    // The way back: the manager learns whether the panel is visible and pinned from the actions
    // that control it.
    connect(actions, &TextActions::panelStatusChanged, m_shortcutManager, [this](bool visible, bool pinned) {
        m_shortcutManager->setPanelVisible(visible);
        m_shortcutManager->setPanelPinned(pinned);
    });
    // Started after the connections above, so that a shortcut firing right away already has its
    // receiver.
    m_shortcutManager->start();
    // Once start-up is done: the first shortcut then finds a panel ready to show.
    QTimer::singleShot(0, actions, &TextActions::prepare);
    QTimer::singleShot(0, &ScreenshotManager::shared(), &ScreenshotManager::prepare);
    qCDebug(lcShell, "[Corvane] Global shortcuts started");
}

// Every road to the panel goes through this getter, so shortcuts and screenshots share one
// TextActions. If no presenter was set by then, the window presenter is installed as the default.
TextActions *AppDelegate::textActions()
{
    if (!m_textActions) {
        if (!m_panelPresenter)
            setResultPanelPresenter(new ResultPanelWindowPresenter);
        m_textActions = new TextActions(m_capture, m_panelPresenter, this);
        connect(m_textActions, &TextActions::assistantTabRequested, this,
                [this] { openMainWindow(AssistantTab, Notifications::ShowAssistant); });
    }
    return m_textActions;
}

// Call it before the first textActions(): the presenter is passed to TextActions only at
// construction, so a later one would not reach it. The delegate becomes the presenter's parent and
// deletes it with itself.
void AppDelegate::setResultPanelPresenter(ResultPanelPresenter *presenter)
{
    Q_ASSERT(!m_textActions);
    presenter->setParent(this);
    m_panelPresenter = presenter;
}

void AppDelegate::translateRecognizedText(const QString &text, const QRectF &area)
{
    textActions()->translateRecognizedText(text, area);
}

void AppDelegate::screenshotRecognitionFailed(const QString &description, const QRectF &area)
{
    textActions()->screenshotRecognitionFailed(description, area);
}

// The same manager is stopped and started again, so the connections made in setupShortcuts() stay
// as they are.
void AppDelegate::restartShortcutsAfterGrant()
{
    qCDebug(lcShell, "[Corvane] Accessibility granted; the global shortcuts restart.");
    if (m_shortcutManager) {
        m_shortcutManager->stop();
        m_shortcutManager->start();
    }
}

// Runs on aboutToQuit, while the application object still exists. The manager is null if the
// shortcuts were never set up.
void AppDelegate::applicationWillTerminate()
{
    qCDebug(lcShell, "[Corvane] Terminating.");
    if (m_shortcutManager)
        m_shortcutManager->stop();
}

void AppDelegate::runInstallCheckIn()
{
    GeminiService::shared().checkIn();
}

void AppDelegate::checkAccessibilityAtLaunch()
{
    // Linux has no permission prompt: say once what is missing and where the banner is.
    const AccessibilityTrust::Status trust = AccessibilityTrust::shared().status();
    // This only logs; start-up and the shortcut manager carry on whatever the status is.
    if (!trust.trusted)
        qCInfo(lcShell,
               "[Corvane] Global shortcuts and text capture are not available: %s The main window's banner says what "
               "to enable.",
               qUtf8Printable(trust.missing));
}

void AppDelegate::openMainWindowWithoutTray()
{
    qCInfo(lcShell,
           "[Corvane] No system tray on this desktop (no tray host is running, e.g. GNOME without the AppIndicator "
           "extension), so the main window opens instead. Closing it hides it; launch Corvane again to bring it back.");
    openMainWindow(HistoryTab, Notifications::ShowHistory);
}

// Only emits: whoever is connected to the signal makes or shows the window, and with no receiver
// nothing happens.
void AppDelegate::openMainWindow(int tab, const QString &notification)
{
    Q_EMIT mainWindowRequested(tab, notification);
}

void AppDelegate::reopen()
{
    Q_EMIT mainWindowReopenRequested();
}

void AppDelegate::openHistory()
{
    openMainWindow(HistoryTab, Notifications::ShowHistory);
}

void AppDelegate::openSettings()
{
    openMainWindow(SettingsTab, Notifications::ShowSettings);
}

void AppDelegate::openAssistant()
{
    openMainWindow(AssistantTab, Notifications::ShowAssistant);
}

// aboutToQuit is still emitted when the event loop ends this way, so applicationWillTerminate()
// gets to stop the shortcuts.
void AppDelegate::quitApp()
{
    // exit(), not quit(): quit() asks every window to close, and the main window refuses.
    QCoreApplication::exit(0);
}
