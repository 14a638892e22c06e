#pragma once

#include "app/ShellLog.h"
#include "app/capture/CaptureBackends.h"
#include "platform/GlobalShortcuts.h"

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class AppState;
class SelectionCapture;
class ResultPanelPresenter;
class TextActions;
class UpdateAlerts;
class KeyboardShortcutManager;
class UpdateChecker;

// Owns the long-lived pieces of the shell: the tray item with its status menu, the update
// checker, the start-up sequence, and the routing that brings the main window forward on a
// tab. Main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    enum MainWindowTab { HistoryTab = 0, SettingsTab = 1, AssistantTab = 2 };

    // The shell over this desktop's global shortcuts and selection capture.
    AppDelegate(std::unique_ptr<GlobalShortcuts> shortcuts, CaptureBackends capture, QObject *parent = nullptr);
    // Without them: shortcuts and capture report themselves unavailable.
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence, once the event loop runs.
    void applicationDidFinishLaunching();

    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    // The windows the delegate shows itself (an update alert); the tray's own are not among them.
    QList<QWidget *> windows() const;
    QMenu *statusMenu() const { return m_statusMenu; }
    // Created on first use.
    UpdateChecker *updaterController();

    // A new status menu with the current titles; this delegate receives its commands.
    QMenu *buildMenu();
    // Replaces all items of the menu with a fresh set.
    void updateMenu(QMenu *menu);

    // Asks the application for its main window in front on the tab (see mainWindowRequested).
    void openMainWindow(int tab, const QString &notification);

    // https on the download host (a build setting, CORVANE_UPDATE_HOST overrides it) + "/appcast.xml".
    static QString updateFeedAddress();
    bool isLiveCaptionActive() const;
    KeyboardShortcutManager *shortcutManager() const { return m_shortcutManager; }
    // Refine, translate and the result panel's requests; created on first use.
    TextActions *textActions();
    // The result panel the text actions show; until one is set, a console stand-in.
    // Set it before the first text action; the delegate takes ownership.
    void setResultPanelPresenter(ResultPanelPresenter *presenter);

public Q_SLOTS:
    void menuWillOpen();
    void manualGrammarCheck();
    void manualTranslate();
    void manualScreenshotTranslate();
    // The end of Screenshot Translate, for a selected area (screen coordinates, origin bottom
    // left): recognised text continues as Translate without replacement (no text: an error
    // panel); a failed recognition shows "OCR failed: " and the reason.
    void translateRecognizedText(const QString &text, const QRectF &area);
    void screenshotRecognitionFailed(const QString &description, const QRectF &area);
    void toggleLiveCaption();
    void openAssistant();
    void openHistory();
    void openSettings();
    void quitApp();
    // A second launch or another request to show the application.
    void reopen();
    void updateFeedDidLoad();
    void runInstallCheckIn();
    void restartShortcutsAfterGrant();
    void applicationWillTerminate();
    // Screenshot Translate: the area selection, then the recognition of its text.
    void startScreenshotTranslate();
    void recognizeScreenshot(const QImage &image, const QRectF &rect);
    void warmUpTextRecognition();
    // Where recognised text continues as Translate (without replacement).
    void handleRecognizedScreenshotText(const QString &text, const QRectF &area);

Q_SIGNALS:
    // The main window in front on the tab. The application holds it and makes it on the first
    // request; an existing one changes tab through the notification.
    void mainWindowRequested(int tab, const QString &notification);
    // The main window in front as it was (a second launch); a new one opens on the pending tab.
    void mainWindowReopenRequested();
    // Text recognised in a screenshot area (desktop space), on its way to Translate.
    void screenshotTextRecognized(const QString &text, const QRectF &area);

private:
    void setupStatusItem();
    void setupShortcuts();
    void checkAccessibilityAtLaunch();
    void openMainWindowWithoutTray();
    void connectScreenshotRoad();
    void screenshotRecognitionFinished(quint64 requestId, const QString &text, const QString &error);

    QPointer<QSystemTrayIcon> m_statusItem;
    KeyboardShortcutManager *m_shortcutManager = nullptr;
    ResultPanelPresenter *m_panelPresenter = nullptr;
    TextActions *m_textActions = nullptr;
    QPointer<QMenu> m_statusMenu;
    AppState *m_appState;
    UpdateChecker *m_updaterController = nullptr;
    UpdateAlerts *m_updateAlerts;
    // Handed on to the shortcut manager when the shortcuts start.
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    SelectionCapture *m_capture;
    // Only the newest recognition is answered; an older one still running is dropped.
    quint64 m_recognitionRequest = 0;
    bool m_recognitionWarmedUp = false;
    QRectF m_recognitionArea;
};
