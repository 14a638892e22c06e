/*
 * Runs the main window's content view against a fake accessibility trust and checks the
 * onboarding, the tabs, tab switching by notification or stored index, and the banner. Before each
 * case init() resets the user folders and shared instances, marks the onboarding as done and
 * unsets the session variables, so that a case sets only what it is about. The cases install their
 * fake before they build a view, then change it and call checkAccessibility() to play a grant or a
 * loss. Some also save pictures of the window to the output folder.
 */
#include "support/ShellFakes.h"
#include "support/testenv.h"

#include "assistant/compose/AssistantComposer.h"
#include "assistant/engine/AssistantModel.h"
#include "core/AppState.h"
#include "core/Notifications.h"
#include "mainwindow/AccessibilityBanner.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/HistoryTab.h"
#include "mainwindow/OnboardingView.h"
#include "mainwindow/PageButton.h"
#include "mainwindow/SettingsTab.h"
#include "platform/Preferences.h"
#include "platform/SharedInstance.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

class TestContentView : public QObject
{
    Q_OBJECT

private:
    // Replaces the shared trust with a fake and returns a pointer that does not own it. Through it
    // a case can change the answer after the view has been built.
    FakeAccessibilityTrust *installTrust(bool trusted)
    {
        auto fake = std::make_unique<FakeAccessibilityTrust>();
        fake->trusted = trusted;
        // Taken before the move, which leaves the unique_ptr empty.
        FakeAccessibilityTrust *raw = fake.get();
        SharedInstance<AccessibilityTrust>::replace(std::move(fake));
        return raw;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        SharedInstances::resetAll();
        // Written after both resets, as a value stored earlier could be lost with them. Without it
        // each view would open with the onboarding instead of the tabs.
        Preferences::shared().setBool(QStringLiteral("hasCompletedOnboarding"), true);
        // The desktop the tests run on may be a Wayland one: each case says its own.
        qunsetenv("XDG_SESSION_TYPE");
        qunsetenv("WAYLAND_DISPLAY");
    }

    // A first launch shows only the onboarding: no tabs, and the show notifications do
    // nothing; a tab stored meanwhile is taken when the tabs appear after "Done".
    void firstLaunchGoesThroughTheOnboarding()
    {
        // Undoes what init() stored, which makes this a first launch again.
        Preferences::shared().remove(QStringLiteral("hasCompletedOnboarding"));
        installTrust(false);
        ContentView view;
        view.resize(700, 550);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.showsOnboarding());
        QVERIFY(!view.findChild<QTabWidget *>());
        // Access is missing here, yet the banner waits: it is expected only after the onboarding,
        // at the end of this case.
        QVERIFY(!view.isBannerShown());
        Notifications::shared().post(Notifications::ShowSettings);
        AppState::shared().setPendingTabIndex(int(ContentView::SettingsTab));

        auto *onboarding = qobject_cast<OnboardingView *>(view.onboardingView());
        QVERIFY(onboarding);
        // The buttons belong to the pages in order. The click on the third one ends the
        // onboarding, stores the flag and brings up the tabs.
        QTest::mouseClick(onboarding->pageButton(0), Qt::LeftButton);
        QTest::mouseClick(onboarding->pageButton(1), Qt::LeftButton);
        QTest::mouseClick(onboarding->pageButton(2), Qt::LeftButton);
        QVERIFY(!view.showsOnboarding());
        QVERIFY(Preferences::shared().boolean(QStringLiteral("hasCompletedOnboarding")).value_or(false));
        QVERIFY(view.findChild<QTabWidget *>());
        QCOMPARE(view.selectedTab(), int(ContentView::SettingsTab));
        // Taking the stored tab over also clears it, so it cannot move a later window.
        QVERIFY(!AppState::shared().pendingTabIndex());
        QVERIFY(view.isBannerShown());

        // The next window starts in the tabs.
        ContentView next;
        QVERIFY(!next.showsOnboarding());
    }

    void tabsInOrderWithIconsAndPadding()
    {
        installTrust(true);
        ContentView view;
        auto *tabs = view.findChild<QTabWidget *>();
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("History"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Settings"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("AI Assistant"));
        QVERIFY(qobject_cast<HistoryTab *>(tabs->widget(0)));
        QVERIFY(qobject_cast<SettingsTab *>(tabs->widget(1)));
        for (int i = 0; i < 3; ++i)
            QVERIFY2(!tabs->tabIcon(i).pixmap(16, 16).isNull(), "a tab icon did not load from the resources");
        QCOMPARE(view.selectedTab(), 0);
        QCOMPARE(view.tabAreaPadding(), 16);
        // The padding is the pages' own: the tab bar stays where it is on every tab.
        view.resize(800, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Measured in the view's coordinates, so a shift of the whole tab widget shows up too, not
        // only one of the bar inside it.
        const QRect bar(tabs->tabBar()->mapTo(&view, QPoint()), tabs->tabBar()->size());
        view.selectTab(ContentView::AssistantTab);
        QCOMPARE(view.tabAreaPadding(), 0);
        QCOMPARE(QRect(tabs->tabBar()->mapTo(&view, QPoint()), tabs->tabBar()->size()), bar);
        // Without padding the assistant page has to begin at the very left edge of the view.
        QCOMPARE(tabs->currentWidget()->mapTo(&view, QPoint()).x(), 0);
        // The folder must exist before the first picture, because saving an image does not create
        // it.
        QDir().mkpath(TestEnv::outputDir());
        QVERIFY(view.grab().save(TestEnv::outputDir() + "/contentview-assistant-tab.png"));
        view.selectTab(ContentView::SettingsTab);
        QCOMPARE(view.tabAreaPadding(), 16);
        QCOMPARE(QRect(tabs->tabBar()->mapTo(&view, QPoint()), tabs->tabBar()->size()), bar);
        QVERIFY(view.grab().save(TestEnv::outputDir() + "/contentview-settings-tab.png"));
        QCOMPARE(view.windowTitle(), QStringLiteral("Corvane — Settings"));
    }

    void assistantTabWiresTheComposer()
    {
        installTrust(true);
        ContentView view;
        auto *composer = view.findChild<AssistantComposer *>();
        QVERIFY(composer);
        // A passage quoted from the composer's reference card lands in the model, the cursor in the field.
        AssistantModel &model = AssistantModel::shared();
        // The model is shared, so the case compares against the count it finds rather than
        // assuming that there are no quotes.
        const qsizetype before = model.quotes().size();
        // Emitting the composer's signal directly tests the connection made by the content view
        // without having to operate the reference card.
        Q_EMIT composer->addToChatRequested(QStringLiteral("verschlafen"), QStringLiteral("tense?"));
        QCOMPARE(model.quotes().size(), before + 1);
        QCOMPARE(model.quotes().last().excerpt, QStringLiteral("verschlafen"));
        // Empties the shared model again, so the quote does not outlast this case.
        model.setQuotes({});
    }

    void showNotificationsSelectTabs_data()
    {
        QTest::addColumn<QString>("notification");
        QTest::addColumn<int>("tab");
        QTest::newRow("settings") << QString(Notifications::ShowSettings) << 1;
        QTest::newRow("assistant") << QString(Notifications::ShowAssistant) << 2;
        QTest::newRow("history") << QString(Notifications::ShowHistory) << 0;
    }

    void showNotificationsSelectTabs()
    {
        QFETCH(QString, notification);
        QFETCH(int, tab);
        installTrust(true);
        ContentView view;
        // Starts on a tab other than the expected one: on 2 if the notification leads to 0,
        // otherwise on 0. A notification that did nothing would then fail the comparison.
        view.selectTab(tab == 0 ? 2 : 0);
        Notifications::shared().post(notification);
        QCOMPARE(view.selectedTab(), tab);
        // With the tabs there, a notification acts directly and must leave nothing stored, or the
        // next show would jump back to that tab.
        QVERIFY(!AppState::shared().pendingTabIndex());
    }

    // The pending tab is taken over when the tabs appear, and only once.
    void pendingTabIsTakenOverOnceWhenShown()
    {
        installTrust(true);
        AppState::shared().setPendingTabIndex(2);
        ContentView view;
        // Building the view does not take the stored tab yet; that happens when it is shown.
        QCOMPARE(view.selectedTab(), 0);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.selectedTab(), 2);
        QVERIFY(!AppState::shared().pendingTabIndex());

        // A different tab is chosen before hiding. If the stored 2 were applied again on the
        // second show, the last comparison would find 2 instead of 1.
        view.selectTab(1);
        view.hide();
        view.show();
        QCOMPARE(view.selectedTab(), 1);
    }

    void appearedOnEveryShow()
    {
        installTrust(true);
        ContentView view;
        QSignalSpy appeared(&view, &ContentView::appeared);
        view.show();
        view.hide();
        view.show();
        // Two shows around one hide give two signals. The event loop is not run in between, so the
        // signal has to come from show() itself.
        QCOMPARE(appeared.count(), 2);
    }

    void bannerFollowsTrustAndAnnouncesOnlyAGrant()
    {
        FakeAccessibilityTrust *trust = installTrust(false);
        QSignalSpy granted(&Notifications::shared(), &Notifications::accessibilityPermissionGranted);
        ContentView view;
        // The view has asked for the trust while being built; no checkAccessibility() is needed
        // for the first state.
        QVERIFY(!view.accessibilityGranted());
        QVERIFY(view.isBannerShown());
        auto *message = view.findChild<QLabel *>(QStringLiteral("accessibilityMessage"));
        QVERIFY(message);
        QCOMPARE(message->toolTip(), QStringLiteral("The fake says no."));

        // Still refused, so nothing has changed and nothing may be announced.
        view.checkAccessibility();
        QCOMPARE(granted.count(), 0);

        trust->trusted = true;
        view.checkAccessibility();
        QCOMPARE(granted.count(), 1);
        QVERIFY(!view.isBannerShown());
        // A second check with the same answer must not repeat the announcement: the count follows
        // the change from refused to granted, not the number of checks.
        view.checkAccessibility();
        QCOMPARE(granted.count(), 1);

        // A loss posts nothing and brings the banner back.
        trust->trusted = false;
        view.checkAccessibility();
        QCOMPARE(granted.count(), 1);
        QVERIFY(view.isBannerShown());
    }

    void alreadyTrustedPostsNothing()
    {
        installTrust(true);
        QSignalSpy granted(&Notifications::shared(), &Notifications::accessibilityPermissionGranted);
        ContentView view;
        QVERIFY(!view.isBannerShown());
        // The view started out trusted, so this check finds no change. An announcement here would
        // report a grant that did not happen while the view was there.
        view.checkAccessibility();
        QCOMPARE(granted.count(), 0);
    }

    void dismissedBannerStaysAwayUntilANewWindow()
    {
        FakeAccessibilityTrust *trust = installTrust(false);
        ContentView view;
        auto *dismiss = view.findChild<QPushButton *>(QStringLiteral("dismissBanner"));
        QVERIFY(dismiss);
        dismiss->click();
        QVERIFY(!view.isBannerShown());
        // A grant followed by a loss normally brings the banner back. After a dismissal it must
        // not.
        trust->trusted = true;
        view.checkAccessibility();
        trust->trusted = false;
        view.checkAccessibility();
        QVERIFY(!view.isBannerShown());

        // The dismissal belongs to one view and is not stored, so a new view shows the banner
        // while access is missing.
        ContentView second;
        QVERIFY(second.isBannerShown());
    }

    void waylandSessionIsNamedInTheBanner_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("trusted");
        // An empty title stands for a row in which no banner is expected. The last column says
        // whether the message must mention the limit to X11 windows.
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("named");

        QTest::newRow("x11 session, trusted")
            << QByteArray("XDG_SESSION_TYPE") << QByteArray("x11") << true << QString() << false;
        QTest::newRow("wayland session type, trusted") << QByteArray("XDG_SESSION_TYPE") << QByteArray("wayland")
                                                       << true << AccessibilityBanner::waylandTitleText() << true;
        QTest::newRow("wayland display, trusted") << QByteArray("WAYLAND_DISPLAY") << QByteArray("wayland-0") << true
                                                  << AccessibilityBanner::waylandTitleText() << true;
        // If both apply, the missing access supplies the title, and the Wayland remark still has
        // to be in the message.
        QTest::newRow("wayland, access missing") << QByteArray("XDG_SESSION_TYPE") << QByteArray("wayland") << false
                                                 << AccessibilityBanner::titleText() << true;
        QTest::newRow("x11 session, access missing") << QByteArray("XDG_SESSION_TYPE") << QByteArray("x11") << false
                                                     << AccessibilityBanner::titleText() << false;
    }

    // Under Wayland the shortcuts reach only X11 windows, granted or not: the banner says so.
    void waylandSessionIsNamedInTheBanner()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(bool, trusted);
        QFETCH(QString, title);
        QFETCH(bool, named);
        // Set before the view is built, as the banner is checked right after that. The variable
        // holds for the whole process until init() unsets it ahead of the next row.
        qputenv(variable.constData(), value);
        FakeAccessibilityTrust *trust = installTrust(trusted);
        ContentView view;
        QCOMPARE(view.isBannerShown(), !title.isEmpty());
        auto *message = view.findChild<QLabel *>(QStringLiteral("accessibilityMessage"));
        auto *shownTitle = view.findChild<QLabel *>(QStringLiteral("accessibilityTitle"));
        // The labels exist even while the banner is hidden, so they are required in the row
        // without a banner as well.
        QVERIFY(message && shownTitle);
        if (!title.isEmpty()) {
            QCOMPARE(shownTitle->text(), title);
            QCOMPARE(message->text().contains(QStringLiteral("only X11 (XWayland) windows")), named);
            // The text about missing access belongs in the message only if access is missing.
            // Under Wayland without access both texts are there; under Wayland with access only
            // the X11 remark is.
            QCOMPARE(message->text().contains(AccessibilityBanner::messageText()), !trusted);
        }
        // A later check keeps it as it is.
        view.checkAccessibility();
        QCOMPARE(view.isBannerShown(), !title.isEmpty());
        // Shows that the view asked the installed fake, so the results above do not come from the
        // real desktop.
        QVERIFY(trust->checks > 0);
        // One row is enough for the picture; the other rows never show the window.
        if (QByteArray(QTest::currentDataTag()) == "wayland session type, trusted") {
            view.resize(700, 300);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QVERIFY(
                view.grab().toImage().save(TestEnv::outputDir() + QStringLiteral("/main-window-wayland-banner.png")));
        }
    }

    void bannerLooksRight()
    {
        installTrust(false);
        ContentView view;
        view.resize(700, 550);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage image = view.grab().toImage();
        QVERIFY(image.save(TestEnv::outputDir() + QStringLiteral("/main-window-banner.png")));
        const QString text = AccessibilityBanner::messageText();
        QVERIFY(text.contains(QStringLiteral("X11")));
        // The message must speak of the X11 desktop and not send the user to a settings place that
        // goes by another system's name.
        QVERIFY(!text.contains(QStringLiteral("System Settings")));
    }
};

QTEST_MAIN(TestContentView)
#include "tst_contentview.moc"
