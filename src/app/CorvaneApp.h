#pragma once

#include "app/screenshot/ScreenshotManager.h"
#include "mainwindow/ContentView.h"
#include "platform/linux/LinuxPlatform.h"

#include <QObject>
#include <QPointer>
#include <QRect>

class AppDelegate;
class QMessageBox;

// The composition root: picks the desktop's facilities once and hands them to the features, opens the history store,
// owns the application delegate, and makes and holds the main window (on its first request): no
// other code looks for it.
class CorvaneApp : public QObject, private OwnWindows
{
    Q_OBJECT

public:
    CorvaneApp();
    ~CorvaneApp() override;

    // Opens the history store before any window exists. On failure the user is told in a
    // dialog (and on the console) and the answer is false: Corvane cannot run without it.
    bool openHistoryStore();
    // Start-up: the same off the main thread, so start-up never waits for the store's check.
    // The window and the tray work at once; on failure the dialog ends Corvane (exit code 1).
    void openHistoryStoreInBackground();

    AppDelegate &delegate() { return *m_delegate; }
    ContentView *mainWindow() const { return m_mainWindow; }
    // Every window of Corvane's that exists, but the tray's menu and icon and the screenshot
    // overlays: each is held by the code that made it, and none is looked for.
    QList<QWidget *> windows() const override;

    static constexpr int minimumWidth = 600;
    static constexpr int minimumHeight = 500;
    static constexpr int defaultWidth = 700;
    static constexpr int defaultHeight = 550;
    static constexpr int frameAllowance = 48;
    // Where a new main window goes: its default size, inside the available part of the screen.
    static QRect firstGeometry();

public Q_SLOTS:
    // Runs the start-up sequence.
    void start();
    // The main window in front on the tab: made on the first request, on that tab; an existing
    // one is told the tab through the notification.
    void showMainWindow(int tab, const QString &notification);
    // The main window in front as it was; a new one opens on the pending tab.
    void reopenMainWindow();

private:
    void historyStoreOpened(const QString &error);
    void reportHistoryStoreFailure(const QString &error, bool wait);
    void reportMovedAsideStore(const QString &movedTo);
    void reportUnsavedSettings(const QString &why);
    // The main window, made on first use.
    ContentView *ensureMainWindow();
    void bringForward(QWidget *window);

    // This session's facilities; the features hold the pieces handed to them.
    LinuxPlatform m_platform;
    AppDelegate *m_delegate;
    QPointer<ContentView> m_mainWindow;
    QPointer<QMessageBox> m_unsavedSettings;
    QPointer<QMessageBox> m_storeAlert;
};
