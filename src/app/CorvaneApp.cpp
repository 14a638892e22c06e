/*
 * Wires the session's platform facilities into the shared services and the application delegate,
 * then answers the delegate's requests for the main window. The constructor does all the wiring,
 * so it must finish before start() runs the delegate's launch sequence. The history store can be
 * opened synchronously or in the background, and both ways share the same failure and damaged-file
 * dialogs. Windows and dialogs are held in QPointers, which turn null when a window is destroyed,
 * so a null pointer means that there is nothing to show, list or delete.
 */
#include "app/CorvaneApp.h"
#include "app/ShellLog.h"

#include "app/AppDelegate.h"
#include "app/AppIcon.h"
#include "app/MainWindowCloseInterceptor.h"
#include "app/screenshot/ScreenshotManager.h"
#include "captions/LiveCaptionService.h"
#include "captions/ui/CaptionStartFlow.h"
#include "captions/ui/MessageBoxCaptionAlerts.h"
#include "core/AppState.h"
#include "core/HistoryStore.h"
#include "core/Notifications.h"
#include "mainwindow/ContentView.h"
#include "panel/window/ResultPanelController.h"
#include "platform/Preferences.h"
#include "platform/SharedInstance.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

CorvaneApp::CorvaneApp()
    : m_platform(LinuxPlatform::forSession())
{
    LinuxPlatform::installSharedFacilities();
    // The pieces are moved out of m_platform, so each can be handed over only once and must not be
    // read from there afterwards.
    ResultPanelController::shared().setOutsidePressMonitor(std::move(m_platform.outsidePress));
    ResultPanelController::shared().setWindowHints(std::move(m_platform.panelWindowHints));
    ScreenshotManager::shared().setScreenFreezer(std::move(m_platform.screenFreezer));
    CaptionBackends captions;
    captions.audioCapture = std::move(m_platform.audioCapture);
    captions.speechEngine = m_platform.speechEngine;
    captions.translator = std::move(m_platform.translator);
    captions.alerts = std::make_unique<MessageBoxCaptionAlerts>();
    // Must come before the start flow below, which is given LiveCaptionService::shared(), and
    // before any status menu connects to it. Replaced later, the service would leave them tied to
    // the former instance.
    SharedInstance<LiveCaptionService>::replace(std::make_unique<LiveCaptionService>(std::move(captions)));
    SharedInstance<CaptionStartFlow>::replace(std::make_unique<CaptionStartFlow>(
        LiveCaptionService::shared(), std::move(m_platform.soundServerProbe), std::move(m_platform.windowHints),
        std::make_unique<MessageBoxCaptionAlerts>(), nullptr));

    CaptureBackends capture;
    // CaptureBackends takes plain pointers, so release() ends m_platform's ownership; with get()
    // it would still delete them itself.
    capture.accessibility = m_platform.accessibility.release();
    capture.activeWindow = m_platform.activeWindow.release();
    capture.clipboard = m_platform.clipboard.release();
    capture.primarySelection = m_platform.primarySelection.release();
    capture.syntheticKeys = m_platform.syntheticKeys.release();
    // As a child of this object, the delegate is deleted by the QObject base destructor, after the
    // members here, m_platform included, are gone.
    m_delegate = new AppDelegate(std::move(m_platform.shortcuts), capture, this);
    connect(m_delegate, &AppDelegate::mainWindowRequested, this, &CorvaneApp::showMainWindow);
    connect(m_delegate, &AppDelegate::mainWindowReopenRequested, this, &CorvaneApp::reopenMainWindow);
    connect(&Preferences::shared(), &Preferences::saveFailed, this, &CorvaneApp::reportUnsavedSettings);
    ScreenshotManager::shared().setOwnWindows(this);
}

CorvaneApp::~CorvaneApp()
{
    // Comes first, so that the shared manager cannot ask for windows() while they are being
    // deleted or after this object is gone.
    ScreenshotManager::shared().setOwnWindows(nullptr);
    delete m_unsavedSettings;
    // The main window has no parent and borrows the assistant clipboard from m_platform. Deleting
    // it here, before the members are destroyed, keeps that pointer valid for the window's whole
    // life. Deleting null is harmless.
    delete m_mainWindow;
}

bool CorvaneApp::openHistoryStore()
{
    const QString error = HistoryStore::openStandardContainer();
    if (!error.isEmpty()) {
        reportHistoryStoreFailure(error, true);
        return false;
    }
    const QString movedTo = HistoryStore::shared().container()->movedAsidePath();
    // Put off until the event loop runs, since this path may be taken before it starts; the caller
    // gets its answer without waiting for the dialog.
    if (!movedTo.isEmpty())
        QTimer::singleShot(0, this, [this, movedTo] { reportMovedAsideStore(movedTo); });
    return true;
}

void CorvaneApp::openHistoryStoreInBackground()
{
    // Connected before the opening begins, so its result cannot be missed. UniqueConnection keeps
    // a repeated call from reporting one result twice.
    connect(&HistoryStore::shared(), &HistoryStore::openFinished, this, &CorvaneApp::historyStoreOpened,
            Qt::UniqueConnection);
    HistoryStore::shared().openStandardContainerInBackground();
}

void CorvaneApp::historyStoreOpened(const QString &error)
{
    if (!error.isEmpty()) {
        reportHistoryStoreFailure(error, false);
        return;
    }
    const QString movedTo = HistoryStore::shared().container()->movedAsidePath();
    if (!movedTo.isEmpty())
        reportMovedAsideStore(movedTo);
}

// With wait, exec() runs its own event loop and returns once the user has answered, leaving the
// caller to stop. Without it, the dialog is shown beside the running application, and closing it
// ends the event loop with code 1.
void CorvaneApp::reportHistoryStoreFailure(const QString &error, bool wait)
{
    qCCritical(lcShell, "[Corvane] %s", qUtf8Printable(error));
    auto *box = new QMessageBox(QMessageBox::Critical, tr("Corvane"),
                                tr("Corvane could not open its history store and cannot start."), QMessageBox::Ok);
    // It may come before the tray icon, which gives every window the application's icon.
    box->setWindowIcon(appIcon());
    box->setInformativeText(tr("%1.\n\nNothing of the history was changed. Start Corvane again once the store "
                               "can be opened.")
                                .arg(error));
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_storeAlert = box;
    if (wait) {
        box->exec();
        return;
    }
    // Already running: the answer ends Corvane, as it cannot keep what it does.
    connect(box, &QMessageBox::finished, this, [] { QCoreApplication::exit(1); });
    box->show();
}

void CorvaneApp::reportMovedAsideStore(const QString &movedTo)
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Corvane"), tr("Corvane could not read its history store."),
                                QMessageBox::Ok);
    box->setInformativeText(tr("The damaged file was kept as %1 and a new, empty history was started.").arg(movedTo));
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_storeAlert = box;
    box->show();
}

void CorvaneApp::reportUnsavedSettings(const QString &why)
{
    // One box however many changes fail while it is up.
    if (m_unsavedSettings)
        return;
    m_unsavedSettings = new QMessageBox(QMessageBox::Warning, tr("Corvane"),
                                        tr("Corvane couldn\u2019t save its settings."), QMessageBox::Ok);
    m_unsavedSettings->setInformativeText(
        tr("%1.\n\nChanges apply until Corvane quits; the settings file keeps what it had.").arg(why));
    m_unsavedSettings->setAttribute(Qt::WA_DeleteOnClose);
    m_unsavedSettings->show();
}

QList<QWidget *> CorvaneApp::windows() const
{
    QList<QWidget *> held;
    // The casts give the three QPointers one common type for the list. Those whose window is gone
    // come out null and are skipped.
    for (QWidget *window : {static_cast<QWidget *>(m_mainWindow), static_cast<QWidget *>(m_unsavedSettings),
                            static_cast<QWidget *>(m_storeAlert)}) {
        if (window)
            held << window;
    }
    held << m_delegate->windows() << ResultPanelController::shared().windows() << CaptionStartFlow::shared().windows();
    return held;
}

void CorvaneApp::start()
{
    m_delegate->applicationDidFinishLaunching();
}

QRect CorvaneApp::firstGeometry()
{
    // Centred in the free part of the screen under the pointer, so the window manager never
    // places it partly below a panel or the screen's edge.
    const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize preferred(defaultWidth, defaultHeight);
    // With no screen at all there is nothing to centre in, so the default size is returned at the
    // origin.
    if (!screen)
        return QRect(QPoint(), preferred);
    const QRect available = screen->availableGeometry();
    // Room for the window manager's title bar and borders.
    const QSize room = available.size() - QSize(frameAllowance, frameAllowance);
    // The minimum is applied last and therefore wins. An available area of 800x560 leaves room for
    // 752x512, giving 700x512; one of 640x480 leaves 592x432, which is raised to 600x500 even
    // though that is taller than the area.
    QRect rect(QPoint(), preferred.boundedTo(room).expandedTo(QSize(minimumWidth, minimumHeight)));
    rect.moveCenter(available.center());
    return rect;
}

void CorvaneApp::showMainWindow(int tab, const QString &notification)
{
    // An existing window learns its tab from the notification alone, and tab is not used. For a
    // new window it is the reverse: the pending tab must be set before the window is made, and
    // nothing is posted.
    if (m_mainWindow) {
        bringForward(m_mainWindow);
        Notifications::shared().post(notification);
        return;
    }
    // A new window opens on the pending tab.
    AppState::shared().setPendingTabIndex(tab);
    bringForward(ensureMainWindow());
}

void CorvaneApp::reopenMainWindow()
{
    bringForward(ensureMainWindow());
}

// Makes the window without showing it; callers pass the result to bringForward(). If the window
// has been destroyed, the next call makes a new one.
ContentView *CorvaneApp::ensureMainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = new ContentView(m_platform.assistantClipboard.get());
        m_mainWindow->setWindowIcon(appIcon());
        m_mainWindow->setMinimumSize(minimumWidth, minimumHeight);
        m_mainWindow->setGeometry(firstGeometry());
        // Connected before the window is first shown, so that its first appearance already reaches
        // the history store.
        connect(m_mainWindow, &ContentView::appeared, &HistoryStore::shared(), &HistoryStore::migrateLegacyHistory);
        MainWindowCloseInterceptor::attach(m_mainWindow);
    }
    return m_mainWindow;
}

void CorvaneApp::bringForward(QWidget *window)
{
    // Clears the minimized bit only, so a window that was maximized or full screen comes back that
    // way. Raising and activating follow show(), as a hidden window cannot be activated.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
