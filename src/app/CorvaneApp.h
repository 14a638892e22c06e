#pragma once

#include "mainwindow/ContentView.h"
#include "platform/linux/LinuxPlatform.h"

#include <QObject>
#include <QPointer>
#include <QRect>

class AppDelegate;
class QMessageBox;

// The composition root: picks the desktop's facilities once and hands them to the features, opens the history store,
// owns the application delegate and makes the main window when one is asked for.
class CorvaneApp : public QObject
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
    void showNewMainWindow();

private:
    void historyStoreOpened(const QString &error);
    void reportHistoryStoreFailure(const QString &error, bool wait);
    void reportMovedAsideStore(const QString &movedTo);
    void reportUnsavedSettings(const QString &why);

    // This session's facilities; the features hold the pieces handed to them.
    LinuxPlatform m_platform;
    AppDelegate *m_delegate;
    QPointer<ContentView> m_mainWindow;
    QPointer<QMessageBox> m_unsavedSettings;
};
