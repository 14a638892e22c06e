#include "core/AppState.h"
#include "core/WindowFonts.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/content/Spinner.h"
#include "panel/content/TranslationContent.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/ResultTextView.h"
#include "panel/text/SelectableResultText.h"
#include "panel/window/ResultPanelController.h"
#include "panel/window/SelectionChipPresenter.h"
#include "panel/window/UnifiedPanelView.h"
#include "platform/OutsidePressMonitor.h"
#include "platform/Unavailable.h"
#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11OutsidePressMonitor.h"
#include "platform/x11/X11WindowHints.h"
#include "support/PrivateXServerTest.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

// The real panel on a private X server with a window manager (openbox), driven with real X
// input through xdotool: placement, keys, presses in another client, and screenshots.

// A window manager that maps what it is asked to keep minimized, as tiling ones do.
class NoMinimizingHints : public UnavailableWindowHints
{
public:
    bool windowManagerRunning() const override { return true; }
    bool isMinimizedByWindowManager(quintptr) const override { return false; }
};

class TestResultPanelX11 : public QObject
{
    Q_OBJECT

    XDesktopSession m_desktop; // the window manager on the test's own display
    QProcess m_otherClient;

    static ResultPanelController &controller() { return ResultPanelController::shared(); }

    static QString run(const QString &program, const QStringList &arguments)
    {
        return XDesktopSession().run(program, arguments);
    }
    static void xdotool(const QStringList &arguments) { run(QStringLiteral("xdotool"), arguments); }
    static QRect serverGeometry(const QWidget *window)
    {
        return XDesktopSession().geometry(QString::number(window->winId()));
    }
    // "IsViewable", "IsUnMapped" or "IsUnviewable", as the X server says.
    static QString mapState(const QWidget *window)
    {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
        return info.section(QStringLiteral("Map State: "), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    static QString property(const QWidget *window, const char *name)
    {
        return run(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), QString::number(window->winId()), QLatin1String(name)});
    }
    static QImage onScreen(const QWidget *window)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0)
            .toImage()
            .copy(serverGeometry(window))
            .convertToFormat(QImage::Format_RGB32);
    }
    static QString activeWindow()
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
    }

    // Whether a spinner in the window animates.
    static bool spinning(const QWidget *window)
    {
        const QList<Spinner *> spinners = window->findChildren<Spinner *>();
        return std::any_of(spinners.cbegin(), spinners.cend(),
                           [](const Spinner *spinner) { return spinner->isSpinning(); });
    }

    static void screenshot(const QString &name)
    {
        QCoreApplication::processEvents();
        QTest::qWait(150);
        const QString path = QDir(TestEnv::outputDir()).filePath(QStringLiteral("panel-%1.png").arg(name));
        QDir().mkpath(TestEnv::outputDir());
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
    }

    // A window of the user's with the focus, out of the panels' way.
    static void showUsersWindow(QLineEdit &user)
    {
        user.setWindowTitle(QStringLiteral("the user's window"));
        user.setGeometry(20, 700, 200, 40);
        user.show();
        user.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(user.isActiveWindow(), 5000);
    }

    void showActivePanel(PanelTab tab, const QString &text)
    {
        controller().setAnchorFromQtRect(QRectF(200, 100, 150, 20), true);
        controller().showPanel(tab, text, true, false, false);
        QVERIFY(controller().panel());
        QTRY_VERIFY_WITH_TIMEOUT(controller().panel()->isActiveWindow(), 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_X11_PANEL"))
            QSKIP("Xvfb is not installed (scripts/install-deps)");
        for (const char *tool : {"openbox", "xdotool", "xprop", "xterm", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(
                    qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool))));
        }
        QVERIFY(m_desktop.startWindowManager());
    }
    void cleanupTestCase()
    {
        controller().dismiss();
        XDesktopSession::stopProcess(m_otherClient);
        m_desktop.stop();
    }
    void init()
    {
        TestEnv::resetUserFolders();
        // The application hands the desktop's monitor to the controller; so does this test.
        controller().setOutsidePressMonitor(std::make_unique<X11OutsidePressMonitor>());
        QVERIFY(controller().outsidePressMonitor()->isAvailable());
    }
    void cleanup()
    {
        controller().dismiss();
        QCoreApplication::processEvents();
    }

    void opensBesideAnchorAndEscapeCloses()
    {
        showActivePanel(PanelTab::Grammar, QStringLiteral("Their going too the store tomorow."));
        DraggablePanel *panel = controller().panel();
        // Top 8 below the selection, left edges aligned; 620 by 520 content plus the title bar.
        const QRect expected(200, 100 + 20 + 8, 620, 520 + DraggablePanel::titleBarHeight);
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(panel), expected, 5000);
        controller().panelState()->setPanelTitle(QStringLiteral("Refining..."));
        controller().panelState()->grammarState()->setCorrectedText(
            QStringLiteral("They're going to the store tomorrow."));
        screenshot(QStringLiteral("refine"));

        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!controller().panel(), 5000);
    }

    void pressInAnotherClientClosesUnlessPinned()
    {
        m_otherClient.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("40x10+900+600")});
        QVERIFY(m_otherClient.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!run(QStringLiteral("xdotool"),
                                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--class"), QStringLiteral("xterm")})
                                      .isEmpty(),
                                 10000);
        showActivePanel(PanelTab::Translate, QStringLiteral("The cat sleeps."));
        const QString otherClient = QStringLiteral("1000");
        // A press on the panel itself leaves it open.
        QTest::qWait(300);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("500"), QStringLiteral("400"), QStringLiteral("click"),
                 QStringLiteral("1")});
        QTest::qWait(300);
        QVERIFY(controller().panel());

        // Pinned: a press in the other client leaves it open.
        controller().panelState()->setIsPinned(true);
        screenshot(QStringLiteral("pinned"));
        xdotool({QStringLiteral("mousemove"), otherClient, QStringLiteral("680"), QStringLiteral("click"),
                 QStringLiteral("1")});
        QTest::qWait(400);
        QVERIFY(controller().panel());
        QVERIFY(controller().panel()->isVisible());

        controller().panelState()->setIsPinned(false);
        controller().panel()->activateWindow();
        xdotool({QStringLiteral("mousemove"), otherClient, QStringLiteral("690"), QStringLiteral("click"),
                 QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(!controller().panel(), 5000);
        m_otherClient.terminate();
        m_otherClient.waitForFinished(5000);
    }

    void zoomKeysChangeAndPersistTheSize()
    {
        showActivePanel(PanelTab::Grammar, QStringLiteral("A short text."));
        DraggablePanel *panel = controller().panel();
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(panel).size(), QSize(620, 548), 5000);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+equal")});
        QTRY_COMPARE_WITH_TIMEOUT(AppState::shared().resultPanelFontSize(), qint64(14), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(panel).size(), QSize(633, 564), 5000);
        // The text inside follows at once.
        const QWidget *content = qobject_cast<UnifiedPanelView *>(panel->content())->content();
        QCOMPARE(WindowFonts::of(content).bodySize, 14);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+plus")});
        QTRY_COMPARE_WITH_TIMEOUT(AppState::shared().resultPanelFontSize(), qint64(15), 5000);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+minus")});
        QTRY_COMPARE_WITH_TIMEOUT(AppState::shared().resultPanelFontSize(), qint64(14), 5000);
        screenshot(QStringLiteral("zoomed"));

        // Up to the largest size, the text with it; there the key is swallowed without effect.
        for (qint64 size = 15; size <= AppState::maximumFontSize; ++size) {
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+equal")});
            QTRY_COMPARE_WITH_TIMEOUT(AppState::shared().resultPanelFontSize(), size, 5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(WindowFonts::of(content).bodySize, 26, 5000);
        screenshot(QStringLiteral("largest-font"));
        const QRect before = serverGeometry(panel);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+equal")});
        QTest::qWait(300);
        QCOMPARE(AppState::shared().resultPanelFontSize(), qint64(26));
        QCOMPARE(serverGeometry(panel), before);

        // Saved: a fresh settings object reads it back.
        SharedInstance<AppState>::reset();
        QCOMPARE(AppState::shared().resultPanelFontSize(), qint64(26));

        // At the smallest size the key is swallowed too.
        AppState::shared().setResultPanelFontSize(10);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+minus")});
        QTest::qWait(300);
        QCOMPARE(AppState::shared().resultPanelFontSize(), qint64(10));
        // Still open: none of these keys closed it.
        QVERIFY(controller().panel());
    }

    // While the selection is read, the tab's window is mapped where no screen shows it and the
    // user's window keeps the focus; the panel then shows in that window beside the anchor. A
    // window that no panel takes goes again unseen.
    void readiedPanelIsUnseenUntilPlaced()
    {
        QLineEdit user;
        showUsersWindow(user);
        controller().warmUp();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("100")});
        QTest::qWait(200);
        const QImage before = QGuiApplication::primaryScreen()->grabWindow(0).toImage();

        controller().readyPanel(PanelTab::Grammar);
        QPointer<DraggablePanel> readied = controller().readiedPanel();
        QVERIFY(readied);
        QVERIFY(!controller().isPanelVisible());
        QTRY_COMPARE_WITH_TIMEOUT(mapState(readied), QStringLiteral("IsViewable"), 5000);
        QTest::qWait(300);
        QCoreApplication::processEvents();
        // Mapped at the pointer, and not one pixel of it shows.
        const QRect mapped = serverGeometry(readied);
        QCOMPARE(mapped, QRect(700 - 310, 100 + 20, 620, 548));
        QCOMPARE(QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(mapped), before.copy(mapped));
        QCOMPARE(activeWindow(), QString::number(user.winId()));

        showActivePanel(PanelTab::Grammar, QStringLiteral("Their going too the store tomorow."));
        QCOMPARE(controller().panel(), readied.data());
        QVERIFY(!controller().readiedPanel());
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(readied), QRect(200, 128, 620, 548), 5000);
        QCOMPARE(activeWindow(), QString::number(readied->winId()));
        // The reply arrives into the shown window, and the screen shows the views as they paint.
        LiveGrammarState *grammar = controller().panelState()->grammarState();
        grammar->setCorrectedText(QStringLiteral("They're going to the store tomorrow."));
        grammar->setIsComplete(true);
        const auto onScreen = [&] {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0)
                .toImage()
                .copy(serverGeometry(readied))
                .convertToFormat(QImage::Format_RGB32);
        };
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(), readied->grab().toImage().convertToFormat(QImage::Format_RGB32), 5000);
        screenshot(QStringLiteral("readied-and-shown"));
        controller().dismiss();

        // Nothing was captured: the other tab's readied window goes without being seen.
        controller().readyPanel(PanelTab::Translate);
        QPointer<DraggablePanel> unused = controller().readiedPanel();
        QVERIFY(unused && unused != readied);
        QTRY_COMPARE_WITH_TIMEOUT(mapState(unused), QStringLiteral("IsViewable"), 5000);
        controller().withdrawReadyPanel();
        QVERIFY(!controller().readiedPanel());
        QVERIFY(!unused->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(mapState(unused), QStringLiteral("IsUnMapped"), 5000);
        QVERIFY(!controller().panel());
    }

    // Where the window manager keeps windows minimized, the prepared windows wait so: taken in
    // by it, on every desktop, in no list of windows, and nothing of them shows. A capture shows
    // the waiting window beside its anchor with the focus; closed, it waits minimized again.
    void preparedPanelsWaitMinimized()
    {
        QLineEdit user;
        showUsersWindow(user);
        // The screen but the user's window, whose cursor blinks.
        const auto screenButUser = [&] {
            QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            QPainter(&image).fillRect(user.frameGeometry().adjusted(-8, -30, 8, 8), Qt::black);
            return image;
        };
        const QImage before = screenButUser();

        controller().setWindowHints(std::make_unique<X11WindowHints>());
        controller().warmUp();
        QTRY_VERIFY_WITH_TIMEOUT(
            controller().parkedPanel(PanelTab::Grammar) && controller().parkedPanel(PanelTab::Translate), 5000);
        QPointer<DraggablePanel> parked = controller().parkedPanel(PanelTab::Grammar);
        QVERIFY(!controller().isPanelVisible());
        for (const PanelTab tab : {PanelTab::Grammar, PanelTab::Translate}) {
            const DraggablePanel *window = controller().parkedPanel(tab);
            QTRY_VERIFY_WITH_TIMEOUT(property(window, "WM_STATE").contains(QLatin1String("Iconic")), 5000);
            const QString states = property(window, "_NET_WM_STATE");
            QVERIFY2(states.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR"))
                         && states.contains(QLatin1String("_NET_WM_STATE_SKIP_PAGER")),
                     qPrintable(states));
            QVERIFY(property(window, "_NET_WM_DESKTOP").contains(QLatin1String("4294967295")));
            QCOMPARE(mapState(window), QStringLiteral("IsUnMapped"));
            // Nothing animates in a window that is not on screen.
            QVERIFY(!spinning(window));
        }
        // Past the check of the window manager's answer, they still wait; nothing showed.
        QTest::qWait(ResultPanelController::parkCheckDelayMs + 300);
        QCOMPARE(controller().parkedPanel(PanelTab::Grammar), parked.data());
        QCOMPARE(activeWindow(), QString::number(user.winId()));
        QCOMPARE(screenButUser(), before);
        // Nothing to ready while the selection is read: the waiting window is shown as it is.
        controller().readyPanel(PanelTab::Grammar);
        QVERIFY(!controller().readiedPanel());

        showActivePanel(PanelTab::Grammar, QStringLiteral("Their going too the store tomorow."));
        QCOMPARE(controller().panel(), parked.data());
        QVERIFY(!controller().parkedPanel(PanelTab::Grammar));
        QVERIFY(controller().isPanelVisible());
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(parked), QRect(200, 128, 620, 548), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(mapState(parked), QStringLiteral("IsViewable"), 5000);
        QCOMPARE(activeWindow(), QString::number(parked->winId()));
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(parked), parked->grab().toImage().convertToFormat(QImage::Format_RGB32),
                                  5000);
        screenshot(QStringLiteral("shown-from-minimized"));
        // The request is still out: its spinner turns on screen, and stops when the window is minimized.
        QTRY_VERIFY_WITH_TIMEOUT(spinning(parked), 5000);
        parked->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!spinning(parked), 5000);
        parked->showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(spinning(parked), 5000);
        parked->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(parked->isActiveWindow(), 5000);

        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!controller().panel(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(controller().parkedPanel(PanelTab::Grammar), parked.data(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(property(parked, "WM_STATE").contains(QLatin1String("Iconic")), 5000);
        QCOMPARE(mapState(parked), QStringLiteral("IsUnMapped"));
        QTRY_VERIFY(!spinning(parked));
        QTRY_VERIFY(!spinning(controller().parkedPanel(PanelTab::Translate)));

        // Without hints they wait unmapped again, and are readied as before.
        controller().setWindowHints(nullptr);
        QVERIFY(!controller().parkedPanel(PanelTab::Grammar) && !controller().parkedPanel(PanelTab::Translate));
        QTRY_COMPARE_WITH_TIMEOUT(mapState(parked), QStringLiteral("IsUnMapped"), 5000);
        QVERIFY(!parked->isVisible());
    }

    // A waiting window that the window manager showed on its own (activated through a pager,
    // say) is mapped with nothing shown; a capture still shows it whole.
    void waitingWindowShownByTheWindowManagerShowsWhole()
    {
        QLineEdit user;
        showUsersWindow(user);
        controller().setWindowHints(std::make_unique<X11WindowHints>());
        controller().warmUp();
        QTRY_VERIFY_WITH_TIMEOUT(controller().parkedPanel(PanelTab::Grammar), 5000);
        QPointer<DraggablePanel> parked = controller().parkedPanel(PanelTab::Grammar);
        QTRY_VERIFY_WITH_TIMEOUT(property(parked, "WM_STATE").contains(QLatin1String("Iconic")), 5000);
        QTest::qWait(ResultPanelController::parkCheckDelayMs + 300);
        xdotool({QStringLiteral("windowactivate"), QString::number(parked->winId())});
        QTRY_COMPARE_WITH_TIMEOUT(mapState(parked), QStringLiteral("IsViewable"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!parked->isMinimized(), 5000);

        showActivePanel(PanelTab::Grammar, QStringLiteral("Their going too the store tomorow."));
        QCOMPARE(controller().panel(), parked.data());
        QTRY_COMPARE_WITH_TIMEOUT(mapState(parked), QStringLiteral("IsViewable"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(parked), parked->grab().toImage().convertToFormat(QImage::Format_RGB32),
                                  5000);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!controller().panel(), 5000);
        controller().setWindowHints(nullptr);
    }

    // Escape after a long reply: the window leaves the screen at once and the focus goes back
    // to the user's window; the reply's widgets are hidden over the next turns. A capture at
    // once after it shows the window again with its own text.
    void longReplyLeavesTheScreenAtOnce()
    {
        QLineEdit user;
        showUsersWindow(user);
        controller().setWindowHints(std::make_unique<X11WindowHints>());
        // The pages of the reply's Markdown views, and how many of them are still shown.
        const auto pagesOf = [](const QWidget *window) {
            QList<QPointer<QWidget>> pages;
            for (const RenderedMarkdown *view : window->findChildren<RenderedMarkdown *>()) {
                for (QWidget *page : view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                    pages.append(page);
            }
            return pages;
        };
        const auto shown = [](const QList<QPointer<QWidget>> &pages) {
            return std::count_if(pages.cbegin(), pages.cend(),
                                 [](const QPointer<QWidget> &page) { return page && !page->isHidden(); });
        };
        QString explanation;
        while (explanation.size() < 24 * 1024)
            explanation +=
                QStringLiteral("## Heading\nA paragraph that runs on for a while, so that it wraps.\n- A point\n\n");
        const QString reply = QStringLiteral("<refine label=\"Corrected\">They're here.</refine>\n---\n") + explanation;

        for (const bool showAgainAtOnce : {false, true}) {
            showActivePanel(PanelTab::Grammar, QStringLiteral("Their here."));
            QPointer<DraggablePanel> panel = controller().panel();
            controller().panelState()->grammarState()->update(reply);
            QTRY_VERIFY_WITH_TIMEOUT(shown(pagesOf(panel)) >= 8, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(mapState(panel), QStringLiteral("IsViewable"), 5000);
            const QList<QPointer<QWidget>> reply = pagesOf(panel);

            controller().dismiss();
            QVERIFY(!controller().panel());
            QVERIFY(panel->isClosingInTurns());
            QVERIFY(panel->property(WindowHints::withdrawnProperty).toBool());
            QCOMPARE(mapState(panel), QStringLiteral("IsUnMapped"));
            if (showAgainAtOnce) {
                showActivePanel(PanelTab::Grammar, QStringLiteral("Then again."));
                QCOMPARE(controller().panel(), panel.data());
                QVERIFY(!panel->isClosingInTurns());
                QTRY_COMPARE_WITH_TIMEOUT(mapState(panel), QStringLiteral("IsViewable"), 5000);
                // Its own text, none of the reply before.
                QCOMPARE(controller().panelState()->grammarState()->originalText(), QStringLiteral("Then again."));
                QCOMPARE(shown(reply), 0);
                QTRY_COMPARE_WITH_TIMEOUT(onScreen(panel),
                                          panel->grab().toImage().convertToFormat(QImage::Format_RGB32), 5000);
                controller().dismiss();
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), QString::number(user.winId()), 5000);
            }
            // Closed, then it waits minimized for the next capture as any closed panel does.
            QTRY_VERIFY_WITH_TIMEOUT(!panel->isClosingInTurns(), 5000);
            QVERIFY(!panel->property(WindowHints::withdrawnProperty).isValid());
            QTRY_COMPARE_WITH_TIMEOUT(controller().parkedPanel(PanelTab::Grammar), panel.data(), 5000);
            QVERIFY2(shown(reply) == 0, showAgainAtOnce ? "shown again at once" : "closed");
        }
        controller().setWindowHints(nullptr);
    }

    // A window manager that shows what it was asked to keep minimized: the windows are taken back
    // unseen, wait unmapped from then on, and a capture readies and shows them as before.
    void windowManagerWithoutMinimizingFallsBack()
    {
        controller().setWindowHints(std::make_unique<NoMinimizingHints>());
        controller().warmUp();
        QTRY_VERIFY_WITH_TIMEOUT(controller().parkedPanel(PanelTab::Translate), 5000);
        QPointer<DraggablePanel> parked = controller().parkedPanel(PanelTab::Translate);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().parkedPanel(PanelTab::Translate),
                                 ResultPanelController::parkCheckDelayMs + 3000);
        QVERIFY(!controller().parkedPanel(PanelTab::Grammar));
        QVERIFY(!parked->isVisible());
        QVERIFY(!parked->isMinimized());
        QTRY_COMPARE_WITH_TIMEOUT(mapState(parked), QStringLiteral("IsUnMapped"), 5000);
        // Prepared again later, they are not minimized again.
        controller().warmUp();
        QTest::qWait(ResultPanelController::parkDelayMs + 200);
        QVERIFY(!controller().parkedPanel(PanelTab::Translate));

        controller().readyPanel(PanelTab::Translate);
        QCOMPARE(controller().readiedPanel(), parked.data());
        showActivePanel(PanelTab::Translate, QStringLiteral("The cat sleeps."));
        QCOMPARE(controller().panel(), parked.data());
        QTRY_COMPARE_WITH_TIMEOUT(mapState(parked), QStringLiteral("IsViewable"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(parked), parked->grab().toImage().convertToFormat(QImage::Format_RGB32),
                                  5000);
        controller().dismiss();
        controller().setWindowHints(nullptr);
    }

    // Under a window manager that says where the focus goes, the active window a capture starts
    // from is kept: it follows each change and is what the X server says.
    void activeWindowFollowsTheWindowManager()
    {
        auto display = X11CaptureDisplay::open();
        QVERIFY(display);
        X11ActiveWindow active(display);
        QVERIFY(active.followsChanges());
        QLineEdit first, second;
        showUsersWindow(first);
        second.setGeometry(300, 700, 200, 40);
        second.show();
        for (int round = 0; round < 3; ++round) {
            for (QWidget *window : {static_cast<QWidget *>(&second), static_cast<QWidget *>(&first)}) {
                xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())});
                QTRY_VERIFY_WITH_TIMEOUT(active.activeWindow() && active.activeWindow()->id == window->winId(), 5000);
                QCOMPARE(active.activeWindow()->processId, QCoreApplication::applicationPid());
            }
        }
        const X11ActiveWindow asked(display);
        QCOMPARE(asked.activeWindow()->id, active.activeWindow()->id);
        QCOMPARE(asked.activeWindow()->className, active.activeWindow()->className);
    }

    void screenshotsOfTheOtherStates()
    {
        showActivePanel(PanelTab::Translate, QStringLiteral("The quick brown fox jumps over the lazy dog."));
        UnifiedPanelState *state = controller().panelState();
        LiveTranslationState *translation = state->translationState();
        translation->setSourceLanguage(QStringLiteral("English"));
        translation->setTargetLanguage(QStringLiteral("German"));
        translation->setTranslatedText(QStringLiteral("Der schnelle braune Fuchs springt über den faulen Hund."));
        translation->setIsComplete(true);
        QTRY_COMPARE(controller().panel()->titleLabel()->text(), QStringLiteral("🌐 English → German"));
        controller().copyToPasteboard(state->translationState()->translatedText());
        QTest::qWait(400);
        screenshot(QStringLiteral("copied"));

        auto *view = qobject_cast<UnifiedPanelView *>(controller().panel()->content());
        auto *content = qobject_cast<TranslationContent *>(view->content());
        QVERIFY(content);
        content->flush();
        ResultTextView *text = content->translationText()->findChild<ResultTextView *>();
        if (!text)
            text = qobject_cast<ResultTextView *>(content->translationText());
        QVERIFY(text);
        QTRY_VERIFY(text->string().contains(QLatin1String("braune")));
        text->setSelectedRange({12, 13});
        text->selectionAction()->showChip(text, ResultSelectionAction::Kind::Ask);
        SelectionChipPresenter *presenter = SelectionChipPresenter::instance();
        QTRY_VERIFY(presenter->chipWindow() && presenter->chipWindow()->isVisible());
        // The chip sits just above the selected line.
        const QRect line = text->cursorRect(text->textCursor());
        const QPoint lineTop = text->viewport()->mapToGlobal(line.topLeft());
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(presenter->chipWindow()).bottom(), lineTop.y() - 2, 5000);
        screenshot(QStringLiteral("chip"));
        presenter->showComposer();
        QTRY_VERIFY_WITH_TIMEOUT(presenter->composer() && presenter->composer()->field()->hasFocus(), 5000);
        xdotool({QStringLiteral("type"), QStringLiteral("What does braune mean?")});
        QTRY_COMPARE_WITH_TIMEOUT(presenter->composer()->field()->text(), QStringLiteral("What does braune mean?"),
                                  5000);
        screenshot(QStringLiteral("composer"));
        // Escape closes the composer and gives the keys back to the panel, which stays.
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!presenter->chipWindow(), 5000);
        QVERIFY(controller().panel());
        QTRY_VERIFY_WITH_TIMEOUT(controller().panel()->isActiveWindow(), 5000);

        controller().showError(QStringLiteral("API error (500): upstream unavailable"));
        QTRY_VERIFY_WITH_TIMEOUT(controller().panel()->isActiveWindow(), 5000);
        screenshot(QStringLiteral("error"));
    }
};

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestResultPanelX11>(argc, argv, "CORVANE_X11_PANEL");
}
#include "tst_resultpanelx11.moc"
