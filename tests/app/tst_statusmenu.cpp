/*
 * Drives the tray menu, the application delegate and the main window inside the test's own
 * process. Requests go through CorvaneApp's delegate as the menu would send them; the tests then
 * read the resulting tab, visibility and notifications from the window and from shared objects
 * such as AppState and HistoryStore. Because those objects are shared, init() resets the user
 * folders and the shared instances first, and tests that open the history store or a panel let it
 * go at their end. Spies and expected messages are set up before the step that triggers them.
 */
#include "support/ShellFakes.h"
#include "support/testenv.h"

#include "app/AppDelegate.h"
#include "app/CorvaneApp.h"
#include "app/MainWindowCloseInterceptor.h"
#include "core/AppState.h"
#include "core/HistoryStore.h"
#include "core/JsonCoding.h"
#include "core/Notifications.h"
#include "core/ResultRecords.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/HistoryRow.h"
#include "mainwindow/HistoryTab.h"
#include "panel/UnifiedPanelState.h"
#include "panel/window/ResultPanelController.h"
#include "platform/Preferences.h"
#include "platform/SharedInstance.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

// The tray item's own kind of window: never taken for the main window.
class FakeStatusBarWindow : public QWidget
{
    Q_OBJECT
};

// Named like Qt's own X11 tray icon window, which is a top-level QWidget too.
class FakeSystemTrayIconSys : public QWidget
{
    Q_OBJECT
};

class TestStatusMenu : public QObject
{
    Q_OBJECT

private:
    // Flattens the menu into one list, with "---" for a separator, so a single comparison covers
    // wording, order and grouping.
    static QStringList titles(QMenu *menu)
    {
        QStringList result;
        const QList<QAction *> actions = menu->actions();
        for (const QAction *action : actions)
            result << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return result;
    }

private Q_SLOTS:
    // QTest calls this before each test function and again before each data row, so rows don't
    // inherit one another's preferences.
    void init()
    {
        TestEnv::resetUserFolders();
        SharedInstances::resetAll();
        // Put in place after resetAll(), so the fake is the current instance when a test builds
        // its AppDelegate or CorvaneApp.
        SharedInstance<AccessibilityTrust>::replace(std::make_unique<FakeAccessibilityTrust>());
        // A returning user: the main window opens on its tabs, not on the first-run onboarding.
        Preferences::shared().setBool(QStringLiteral("hasCompletedOnboarding"), true);
    }

    void menuHasTheCommandsInOrder()
    {
        AppDelegate delegate;
        // The caller owns the menu that buildMenu() returns. Declared after the delegate, it is
        // destroyed before it.
        std::unique_ptr<QMenu> menu(delegate.buildMenu());
        const QStringList expected = {"Refine (Alt + E)",
                                      "Translate (Ctrl + E)",
                                      "Screenshot Translate (Shift + Ctrl + E)",
                                      "---",
                                      "Live Caption",
                                      "---",
                                      "AI Assistant",
                                      "History",
                                      "Settings...",
                                      "---",
                                      "Check for Updates...",
                                      "---",
                                      "Quit Corvane"};
        QCOMPARE(titles(menu.get()), expected);
        const QList<QAction *> actions = menu->actions();
        for (const QAction *action : actions) {
            if (action->isSeparator())
                continue;
            QVERIFY(!action->isIconVisibleInMenu());
            // The key combination is part of the title text, as in "Refine (Alt + E)". The action
            // itself carries no QAction shortcut, so the menu does not bind the keys a second
            // time.
            QVERIFY(action->shortcut().isEmpty());
        }
    }

    // A re-recorded shortcut shows at the next opening, without a restart.
    void titlesFollowTheBindings()
    {
        AppDelegate delegate;
        std::unique_ptr<QMenu> menu(delegate.buildMenu());
        // The title expected below is "Super + Shift + R": the menu writes this binding's Control
        // modifier as Super.
        const ShortcutBinding controlShiftR{15,
                                            ShortcutBinding::Modifiers::Control | ShortcutBinding::Modifiers::Shift};
        AppState::shared().setRefineShortcut(controlShiftR);
        // QMenu emits this signal just before it opens. Emitting it by hand runs the title refresh
        // without putting a menu on the screen.
        Q_EMIT menu->aboutToShow();
        QCOMPARE(titles(menu.get()).first(), QStringLiteral("Refine (Super + Shift + R)"));
        // The refresh must change the existing entries and not add new ones: nine commands and
        // four separators stay thirteen actions.
        QCOMPARE(menu->actions().size(), 13);
    }

    void settingsOpensANewWindowOnItsTab()
    {
        CorvaneApp app;
        QVERIFY(!app.mainWindow());
        // Created before the request, so that it catches both changes: openSettings() sets the
        // index, and the new window clears it when it takes the tab over.
        QSignalSpy pending(&AppState::shared(), &AppState::pendingTabIndexChanged);
        app.delegate().openSettings();
        ContentView *window = app.mainWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->selectedTab(), int(ContentView::SettingsTab));
        QVERIFY(!AppState::shared().pendingTabIndex());
        QCOMPARE(pending.count(), 2); // set, then taken over
        QCOMPARE(window->minimumSize(), QSize(600, 500));
    }

    // Closing hides the window and keeps its state; the menu brings the same window back.
    void closedWindowIsShownAgainThroughTheNotification()
    {
        CorvaneApp app;
        app.delegate().openAssistant();
        // A QPointer turns null when its object is deleted, so the check after close() tells a
        // hidden window from a destroyed one.
        QPointer<ContentView> window = app.mainWindow();
        QSignalSpy closed(&Notifications::shared(), &Notifications::mainWindowDidClose);
        // QWidget::close() returns false when the close event was refused. That is the expected
        // answer here, as the window is hidden and not closed.
        QVERIFY(!window->close());
        QVERIFY(window);
        QVERIFY(!window->isVisible());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.first().first().value<QObject *>(), window.data());

        QSignalSpy pending(&AppState::shared(), &AppState::pendingTabIndexChanged);
        app.delegate().openHistory();
        QCOMPARE(app.mainWindow(), window.data());
        QVERIFY(window->isVisible());
        QCOMPARE(window->selectedTab(), int(ContentView::HistoryTab));
        // The window already exists, so its tab is chosen directly. The pending index, which
        // changes twice when a window has to be made first, is not used at all.
        QCOMPARE(pending.count(), 0);

        // Reopening (a second launch) shows it as it was.
        window->selectTab(ContentView::SettingsTab);
        window->close();
        // Unlike the menu's commands, reopen() names no tab, so the Settings tab selected before
        // the close must still be the current one.
        app.delegate().reopen();
        QVERIFY(window->isVisible());
        QCOMPARE(window->selectedTab(), int(ContentView::SettingsTab));
    }

    // The history older versions kept in the preferences moves into the store when the window appears.
    void mainWindowMovesTheOldHistoryIntoTheStore()
    {
        const TranslationResult translation{QUuid::createUuid(),       QStringLiteral("old"),    QStringLiteral("alt"),
                                            QStringLiteral("English"), QStringLiteral("German"), RefDate{20}};
        // Written in the old format, a JSON array holding one item, before the application object
        // exists, so it is already there when the window looks for it.
        Preferences::shared().setData(QStringLiteral("history"),
                                      JsonCoding::toBytes(QJsonArray{HistoryItem(translation).toJson()}));
        CorvaneApp app;
        QVERIFY(app.openHistoryStore());
        // Opening the store moves nothing by itself. The count stays at 0 until openHistory()
        // brings up the main window.
        QCOMPARE(*HistoryStore::shared().container()->count(), 0);
        app.delegate().openHistory();
        // The old key goes once its items are moved, so there is nothing left to import a second
        // time.
        QVERIFY(!Preferences::shared().contains(QStringLiteral("history")));
        const QList<HistoryRecord> records = *HistoryStore::shared().container()->fetch();
        QCOMPARE(records.size(), 1);
        // The record keeps the id it had in the preferences, which shows that the old entry was
        // moved and not made anew.
        QCOMPARE(records.first().recordId, translation.id);
        HistoryStore::shared().setContainer(nullptr);
    }

    // A damaged store at start goes aside off the main thread: the window and its History tab work
    // at once, and the user is told where the damaged file was kept.
    void damagedStoreAtStartIsReportedWhileTheWindowWorks()
    {
        const QString path = HistoryStore::standardFilePath();
        const QByteArray damaged("not a database, and not SQLite at all");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            // The inner scope closes the file, and so flushes it, before the application opens the
            // same path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(damaged), damaged.size());
        }
        // Has to be registered before the store is opened. QTest also fails the function if an
        // announced message never comes, so this checks the warning as well as silencing it.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Corvane\\] The history store .*; it was kept as ")));
        CorvaneApp app;
        app.openHistoryStoreInBackground();
        app.delegate().openHistory();
        ContentView *window = app.mainWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->selectedTab(), int(ContentView::HistoryTab));
        // The container is still null while the window is already visible on its History tab: the
        // window does not wait for the store.
        QVERIFY(!HistoryStore::shared().container());
        // Not "No history yet" before the records are known.
        QVERIFY(!window->historyTab()->isEmptyStateShown());

        // Searches the top-level widgets anew at each call, so it can be polled until the box
        // appears and keeps no pointer to a box that has gone. It gives null while there is none.
        const auto report = [] {
            const QList<QWidget *> windows = QApplication::topLevelWidgets();
            for (QWidget *widget : windows) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()
                    && box->text() == QStringLiteral("Corvane could not read its history store."))
                    return box;
            }
            // The cast gives both return statements the same type. A bare nullptr would stop the
            // compiler from deducing the lambda's return type.
            return static_cast<QMessageBox *>(nullptr);
        };
        QTRY_VERIFY_WITH_TIMEOUT(report(), 20000);
        // By the time the box is visible the container must be in place, since the path of the
        // damaged file is read from it.
        const QString movedTo = HistoryStore::shared().container()->movedAsidePath();
        QVERIFY(report()->informativeText().contains(movedTo));
        QFile kept(movedTo);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
        // The new store is known to be empty now, so the same empty state that was wrong while the
        // store was opening is right here.
        QVERIFY(window->historyTab()->isEmptyStateShown());
        report()->close();
        HistoryStore::shared().setContainer(nullptr);
    }

    // A pinned panel stays what it is while the history shows a stored result: the detail's
    // views write nothing into the panel's state.
    void historyDetailLeavesThePinnedPanelAlone_data()
    {
        // The first column picks the kind of record to store. In the "unchanged" row the result
        // equals the original, a refinement that found nothing to correct.
        QTest::addColumn<bool>("grammar");
        QTest::addColumn<QString>("result");
        QTest::newRow("refined") << true << "I have a cat";
        QTest::newRow("unchanged") << true << "I has a cat";
        QTest::newRow("translation") << false << "Tengo un gato";
    }

    void historyDetailLeavesThePinnedPanelAlone()
    {
        QFETCH(bool, grammar);
        QFETCH(QString, result);
        CorvaneApp app;
        QVERIFY(app.openHistoryStore());
        HistoryContainer *container = HistoryStore::shared().container();
        const QString original = QStringLiteral("I has a cat");
        if (grammar)
            container->insert(
                HistoryRecord(GrammarResult{QUuid::createUuid(), original, result, {}, {}, QString(), RefDate{20}}));
        else
            container->insert(
                HistoryRecord(TranslationResult{QUuid::createUuid(), original, result, QStringLiteral("Spanish"),
                                                QStringLiteral("English"), RefDate{20}}));
        QVERIFY(container->save());
        ResultPanelController &panels = ResultPanelController::shared();
        panels.setOutsidePressMonitor(std::make_unique<FakeOutsidePressMonitor>());
        // The panel opens on the tab opposite to the stored record: a grammar record meets a
        // Translate panel and the other way round. Anything the history detail wrote into the
        // panel would be out of place there.
        panels.showPanel(grammar ? PanelTab::Translate : PanelTab::Grammar, QStringLiteral("uno"), true, false, false);
        UnifiedPanelState *state = panels.panelState();
        state->setIsPinned(true);
        state->setPanelTitle(QStringLiteral("Refining..."));
        // Attached after the title is set by hand, so any change it counts comes from opening or
        // closing the history detail.
        QSignalSpy titles(state, &UnifiedPanelState::panelTitleChanged);
        app.delegate().openHistory();

        HistoryTab *history = app.mainWindow()->historyTab();
        history->reload();
        // reload() comes first because the item is taken from the rows the tab has built from the
        // store.
        history->openItem(history->rows().first()->item());
        QVERIFY(history->detailView());
        history->closeDetail();
        QCOMPARE(state->panelTitle(), QStringLiteral("Refining..."));
        QCOMPARE(titles.size(), 0);
        QVERIFY(panels.isPanelVisible());
        panels.dismiss();
        HistoryStore::shared().setContainer(nullptr);
    }

    // A second interceptor on the same window would announce one close twice, so both the child
    // objects and the notifications are counted.
    void attachingTwiceKeepsOneInterceptor()
    {
        QWidget window;
        MainWindowCloseInterceptor::attach(&window);
        MainWindowCloseInterceptor::attach(&window);
        QCOMPARE(window.findChildren<MainWindowCloseInterceptor *>().size(), 1);
        QSignalSpy closed(&Notifications::shared(), &Notifications::mainWindowDidClose);
        window.show();
        window.close();
        QCOMPARE(closed.count(), 1);
    }

    // The request number doubles as the index of the tab expected: 0, 1 and 2 are compared with
    // selectedTab(). Row 3 is a plain reopen, which names no tab, so that comparison is left out
    // for it.
    void otherWindowsAreNeverTakenForTheMainWindow_data()
    {
        QTest::addColumn<int>("request");
        QTest::newRow("History") << 0;
        QTest::newRow("Settings") << 1;
        QTest::newRow("AI Assistant") << 2;
        QTest::newRow("a second launch") << 3;
    }

    // Windows of Corvane's that exist before the main window (a kept screenshot overlay, hidden;
    // the tray's) are left as they are: the application makes its main window and shows that.
    void otherWindowsAreNeverTakenForTheMainWindow()
    {
        QFETCH(int, request);
        QWidget overlay(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        // Covers the whole primary screen, so it can't be passed over for its size. Showing and
        // then hiding it leaves a top-level window that exists but isn't visible.
        overlay.setGeometry(QGuiApplication::primaryScreen()->geometry());
        overlay.show();
        overlay.hide();
        FakeStatusBarWindow statusBar;
        statusBar.show();
        FakeSystemTrayIconSys trayIcon;
        trayIcon.show();
        CorvaneApp app;
        switch (request) {
        case 0:
            app.delegate().openHistory();
            break;
        case 1:
            app.delegate().openSettings();
            break;
        case 2:
            app.delegate().openAssistant();
            break;
        default:
            app.delegate().reopen();
            break;
        }
        QVERIFY(app.mainWindow());
        QVERIFY(app.mainWindow()->isVisible());
        QVERIFY(!overlay.isVisible());
        if (request < 3)
            QCOMPARE(app.mainWindow()->selectedTab(), request);
    }

    void feedAddressIsOnTheDownloadHost()
    {
        qputenv("CORVANE_UPDATE_HOST", "http://127.0.0.1:9/");
        QCOMPARE(AppDelegate::updateFeedAddress(), QStringLiteral("http://127.0.0.1:9/appcast.xml"));
        qunsetenv("CORVANE_UPDATE_HOST");
        QVERIFY(AppDelegate::updateFeedAddress().startsWith(QStringLiteral("https://")));
        QVERIFY(AppDelegate::updateFeedAddress().endsWith(QStringLiteral("/appcast.xml")));
    }
};

QTEST_MAIN(TestStatusMenu)
#include "tst_statusmenu.moc"
