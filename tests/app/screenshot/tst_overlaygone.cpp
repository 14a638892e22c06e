/*
 * Drives a real corvane process from outside, with synthetic keys and clicks, and judges it by the
 * window list, its log and what a sample window below prints. A row starts the X session, the
 * sample and corvane in that order, opens the overlay, leaves it by Escape or through a
 * translation, then asks for the main window. The helpers share the session, the processes and the
 * sentence's rectangle, so they work only after the test has set these up. Steps that wait on the
 * log note a count before acting and wait for it to grow.
 */
#include "support/CorvaneProcess.h"
#include "support/XDesktopSession.h"

#include <QDeadlineTimer>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// The real corvane of a returning user (tray only, no main window made yet), on a private X
// server under openbox and with no window manager at all: after a Screenshot Translate, or the
// overlay left with Escape, the main window shows when asked for (a second launch, the tray's
// History), and nothing of corvane's covers the screen: a click reaches the window below.
class TestOverlayGone : public QObject
{
    Q_OBJECT

    static constexpr int kScreenWidth = 1024;
    static constexpr int kScreenHeight = 768;

    // cleanup() frees these explicitly, because destruction in reverse order of declaration would
    // remove the home directory before corvane is stopped.
    std::unique_ptr<XDesktopSession> m_x;
    std::unique_ptr<QProcess> m_sample;
    std::unique_ptr<CorvaneProcess> m_corvane;
    std::unique_ptr<QTemporaryDir> m_home;
    // Screen rectangle inside the sample window, taken after the window has been moved; both the
    // selection drag and the final click aim by it.
    QRect m_sentence;

    QString xdotool(const QStringList &arguments) const { return m_x->xdotool(arguments); }
    // Counts over the whole log, so a line from an earlier step must be ruled out by comparing
    // with a count taken before the action.
    qsizetype logCount(const QByteArray &text) const { return m_corvane->log().count(text); }
    QString pid() const { return QString::number(m_corvane->processId()); }

    // Corvane's windows the server shows (mapped and viewable) that cover the whole screen.
    QStringList screenCovers() const
    {
        // A window must reach both limits to count: 1024x768 is a cover, 1024x700 is not.
        QStringList covers;
        const QStringList windows = m_x->visibleWindows({QStringLiteral("--pid"), pid()});
        for (const QString &window : windows) {
            const QRect rect = m_x->geometry(window);
            if (rect.width() >= kScreenWidth && rect.height() >= kScreenHeight)
                covers << QStringLiteral("%1 %2x%3 \"%4\"")
                              .arg(window)
                              .arg(rect.width())
                              .arg(rect.height())
                              .arg(xdotool({QStringLiteral("getwindowname"), window}));
        }
        return covers;
    }

    // Corvane's windows the server shows, but its tray icon.
    QStringList windowsShown() const
    {
        QStringList shown;
        const QStringList windows = m_x->visibleWindows({QStringLiteral("--pid"), pid()});
        for (const QString &window : windows) {
            const QRect rect = m_x->geometry(window);
            // One side above 64 is enough to be listed, the exact complement of trayIcon(): 24x24
            // is left out, 65x20 is reported.
            if (rect.width() > 64 || rect.height() > 64)
                shown << QStringLiteral("%1 %2x%3+%4+%5 \"%6\"")
                             .arg(window)
                             .arg(rect.width())
                             .arg(rect.height())
                             .arg(rect.x())
                             .arg(rect.y())
                             .arg(xdotool({QStringLiteral("getwindowname"), window}));
        }
        return shown;
    }

    // Finds the main window by title, whichever of its three pages it shows. The anchored pattern
    // keeps the overlay's "Corvane Screenshot" out.
    QStringList mainWindows() const
    {
        return m_x->windowsNamed(QStringLiteral("^Corvane — (History|Settings|AI Assistant)$"));
    }

    bool overlayShown() const { return !m_x->windowsNamed(QStringLiteral("^Corvane Screenshot$")).isEmpty(); }

    // The shortcut until the overlay is up: the key grabs are taken a moment after start.
    bool openOverlay()
    {
        // Taken once, before the loop, so a start that is logged late from an earlier key press
        // still counts. The shortcut is sent up to ten times, 3 s apart, and no more once a start
        // is logged; from then on only the overlay's window decides the result.
        const qsizetype before = logCount("Screenshot selection started");
        for (int attempt = 0; attempt < 10; ++attempt) {
            xdotool({QStringLiteral("key"), QStringLiteral("shift+ctrl+e")});
            if (XDesktopSession::waitFor([&] { return logCount("Screenshot selection started") > before; }, 3000))
                return XDesktopSession::waitFor([&] { return overlayShown(); }, 10000);
        }
        return false;
    }

    // A real press at the sentence's middle reaches the sample window below.
    bool clickReachesTheSample()
    {
        // Throws away presses printed earlier, so that only the click below can satisfy the wait.
        m_sample->readAllStandardOutput();
        const QPoint centre = m_sentence.center();
        xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        QByteArray said;
        return XDesktopSession::waitFor(
            [&] {
                // Output may arrive in pieces, so it is collected across calls; "pressed" split
                // over two reads is still found.
                said += m_sample->readAllStandardOutput();
                return said.contains("pressed");
            },
            10000);
    }

    // The first corvane window of at most 64 by 64, or an empty string while there is none.
    QString trayIcon() const
    {
        const QStringList windows = m_x->visibleWindows({QStringLiteral("--pid"), pid()});
        for (const QString &window : windows) {
            const QRect rect = m_x->geometry(window);
            if (rect.width() <= 64 && rect.height() <= 64)
                return window;
        }
        return {};
    }

    // The tray's menu, then its sixth command (History) with the keys.
    bool openHistoryFromTheTray()
    {
        QString icon;
        // The assignment inside the condition leaves the found window in icon once the wait
        // succeeds.
        if (!XDesktopSession::waitFor([&] { return !(icon = trayIcon()).isEmpty(); }))
            return false;
        const QRect rect = m_x->geometry(icon);
        // Noted before the right click (button 3), so that the wait below needs a new menu line.
        const qsizetype menus = logCount("Status menu:");
        xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()), QString::number(rect.center().y()),
                 QStringLiteral("click"), QStringLiteral("3")});
        if (!XDesktopSession::waitFor([&] { return logCount("Status menu:") > menus; }))
            return false;
        // The menu is up once a tall window of corvane's shows.
        if (!XDesktopSession::waitFor([&] {
                const QStringList windows = m_x->visibleWindows({QStringLiteral("--pid"), pid()});
                return std::any_of(windows.cbegin(), windows.cend(),
                                   [&](const QString &window) { return m_x->geometry(window).height() > 150; });
            }))
            return false;
        // Parks the pointer at the left edge before the keys, since a pointer resting on a menu
        // entry can move the highlight.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("700")});
        // With nothing highlighted the first Down lands on the first command, so six reach the
        // sixth. A command added above History needs one more Down here.
        xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("Down"),
                 QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                 QStringLiteral("Down"), QStringLiteral("Return")});
        // Says only that the keys were sent; checkScreenIsFree() finds out whether the window
        // came.
        return true;
    }

    // Nothing covers the screen, the main window shows, and a click reaches the window below.
    void checkScreenIsFree(const QString &shot)
    {
        // Exactly one is required, so a second main window fails as well. A failing check returns
        // from this helper only, not from the test, which is why the test calls it last.
        QVERIFY2(XDesktopSession::waitFor([&] { return mainWindows().size() == 1; }, 15000),
                 qPrintable(QStringLiteral("no main window; covering the screen: ")
                            + screenCovers().join(QLatin1Char(','))));
        // Once the window has its size (framed, where a window manager runs).
        QVERIFY(XDesktopSession::waitFor([&] {
            // value(0) gives an empty name if the window vanishes between two polls, where first()
            // on an empty list would be invalid.
            const QRect rect = m_x->geometry(mainWindows().value(0));
            return rect.width() >= 600 && rect.height() >= 500;
        }));
        // Taken before the checks below, so a failing one still leaves a picture.
        m_x->screenshot(shot);
        QVERIFY2(screenCovers().isEmpty(), qPrintable(screenCovers().join(QLatin1Char('\n'))));
        // Also catches leftovers too small to be covers, such as a panel still open beside the
        // main window.
        QVERIFY2(windowsShown().size() == 1, qPrintable(windowsShown().join(QLatin1Char('\n'))));
        const QRect main = m_x->geometry(mainWindows().first());
        // Stricter than screenCovers(): a main window of 1024x700 is no cover but fails here, as
        // both sides must be smaller than the screen.
        QVERIFY2(main.width() < kScreenWidth && main.height() < kScreenHeight,
                 qPrintable(QStringLiteral("%1x%2").arg(main.width()).arg(main.height())));
        // A main window over this point would take the click itself, and the next check would fail
        // for the wrong reason.
        QVERIFY(!main.contains(m_sentence.center()));
        QVERIFY(clickReachesTheSample());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The variable also locates the sample program. A skip here skips all the rows.
        if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
            QSKIP("run through ctest");
        const QString missing = XDesktopSession::missingTool({"Xvfb", "openbox", "trayer", "xdotool", "import"});
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(missing)));
    }

    void cleanup()
    {
        // Runs after failed rows too, where an early return may have left some of these null.
        if (m_corvane) {
            m_corvane->stop();
            m_corvane->showLogIfFailed();
        }
        // Corvane and the sample go before the X server they are connected to, and the home
        // directory goes last.
        m_corvane.reset();
        if (m_sample)
            XDesktopSession::stopProcess(*m_sample);
        m_sample.reset();
        m_x.reset();
        m_home.reset();
    }

    void mainWindowAfterTheOverlay_data()
    {
        // Five of the eight combinations: both ways out of the overlay and both ways to the main
        // window occur with and without a window manager.
        QTest::addColumn<bool>("windowManager");
        QTest::addColumn<bool>("translate");
        QTest::addColumn<bool>("fromTheTray");
        QTest::newRow("openbox, Escape, second launch") << true << false << false;
        QTest::newRow("openbox, Screenshot Translate, tray's History") << true << true << true;
        QTest::newRow("no window manager, Escape, second launch") << false << false << false;
        QTest::newRow("no window manager, Escape, tray's History") << false << false << true;
        QTest::newRow("no window manager, Screenshot Translate, second launch") << false << true << false;
    }

    void mainWindowAfterTheOverlay()
    {
        QFETCH(bool, windowManager);
        QFETCH(bool, translate);
        QFETCH(bool, fromTheTray);
        m_x = std::make_unique<XDesktopSession>();
        QString error;
        QVERIFY2(m_x->start(windowManager ? XDesktopSession::Parts::WindowManagerAndTrayHost
                                          : XDesktopSession::Parts::TrayHost,
                            &error),
                 qPrintable(error));

        // A window below, in the lower part of the screen, away from where the main window opens.
        m_sample = std::make_unique<QProcess>();
        // The session's environment puts the sample on the private X server.
        m_sample->setProcessEnvironment(m_x->environment());
        m_sample->start(qEnvironmentVariable("CORVANE_BIN_DIR")
                            + QStringLiteral("/tests/app/screenshot/screenshot_textwindow"),
                        {QStringLiteral("Corvane reads this sentence")});
        QVERIFY(XDesktopSession::waitFor(
            [&] { return m_x->windowsNamed(QStringLiteral("^Screenshot Sample$")).size() == 1; }));
        const QString sample = m_x->windowsNamed(QStringLiteral("^Screenshot Sample$")).first();
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), sample, QStringLiteral("100"),
                 QStringLiteral("600")});
        // The sample is 760x160, so at 100,600 it ends at y 759, just inside the 768 lines of the
        // screen.
        QVERIFY(XDesktopSession::waitFor([&] { return m_x->geometry(sample).top() > 500; }));
        // Leaves out a 20 pixel margin: a window at exactly 100,600 gives 120,620 to 839,739, with
        // its middle at 479,679.
        m_sentence = m_x->geometry(sample).adjusted(20, 20, -20, -20);

        m_home = std::make_unique<QTemporaryDir>();
        XDesktopSession::prepareAppHome(m_home->path());
        m_corvane = std::make_unique<CorvaneProcess>();
        // Turns on the debug messages of corvane's log categories, as the later steps wait on log
        // lines.
        QVERIFY(m_corvane->start(*m_x, m_home->path(), {},
                                 {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.*.debug=true")}}));
        QVERIFY2(m_corvane->waitForShortcuts(), m_corvane->log().constData());
        // The starting point: without it, a main window found at the end might have been there
        // from the start.
        QVERIFY(mainWindows().isEmpty());

        QVERIFY(openOverlay());
        // Shows that screenCovers() does see the overlay; otherwise its empty result later would
        // prove nothing.
        QVERIFY2(!screenCovers().isEmpty(), "the overlay does not cover the screen");
        if (translate) {
            // Over the sentence: it is read, and (no backend listens) the panel says the request failed.
            const qsizetype read = logCount("Screenshot text recognized");
            // One drag from the top left through the middle to the bottom right, with the button
            // held between the moves.
            xdotool({QStringLiteral("mousemove"), QString::number(m_sentence.left()), QString::number(m_sentence.top()),
                     QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                     QString::number(m_sentence.center().x()), QString::number(m_sentence.center().y()),
                     QStringLiteral("mousemove"), QString::number(m_sentence.right()),
                     QString::number(m_sentence.bottom()), QStringLiteral("mouseup"), QStringLiteral("1")});
            QVERIFY(XDesktopSession::waitFor([&] { return logCount("Screenshot text recognized") > read; }, 60000));
            QVERIFY(XDesktopSession::waitFor([&] { return !m_x->windowsNamed(QStringLiteral("^Refine$")).isEmpty(); }));
            const QString panel = m_x->windowsNamed(QStringLiteral("^Refine$")).first();
            // Without a window manager the panel takes the keyboard only once the pointer is on it.
            const QRect where = m_x->geometry(panel);
            xdotool({QStringLiteral("mousemove"), QString::number(where.center().x()),
                     QString::number(where.center().y())});
            // An Escape sent before the panel has the keyboard is lost, so up to three are tried.
            // The condition looks again before each, and the check after the loop decides.
            for (int attempt = 0; attempt < 3 && !m_x->windowsNamed(QStringLiteral("^Refine$")).isEmpty(); ++attempt) {
                xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
                XDesktopSession::waitFor([&] { return m_x->windowsNamed(QStringLiteral("^Refine$")).isEmpty(); }, 3000);
            }
            QVERIFY(m_x->windowsNamed(QStringLiteral("^Refine$")).isEmpty());
        } else {
            const qsizetype cancelled = logCount("Screenshot selection cancelled");
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            QVERIFY(XDesktopSession::waitFor([&] { return logCount("Screenshot selection cancelled") > cancelled; }));
        }
        // Waits for the window itself, as the log line alone does not show that it has left the
        // screen.
        QVERIFY(XDesktopSession::waitFor([&] { return !overlayShown(); }));
        QVERIFY2(screenCovers().isEmpty(), qPrintable(screenCovers().join(QLatin1Char('\n'))));
        // Once the panel is closed and its window put back to wait, none of corvane's is on screen.
        QVERIFY2(XDesktopSession::waitFor([&] { return windowsShown().isEmpty(); }, 5000),
                 qPrintable(windowsShown().join(QLatin1Char('\n'))));

        if (fromTheTray) {
            QVERIFY(openHistoryFromTheTray());
        } else {
            // Given the same session and home as the first, this launch must end by itself with
            // code 0. The later checks list windows by the first process's id, so the main window
            // has to belong to that one.
            CorvaneProcess second;
            QVERIFY(second.start(*m_x, m_home->path()));
            QVERIFY(second.process().waitForFinished(15000));
            QCOMPARE(second.process().exitCode(), 0);
        }
        // Runs of characters other than letters become one hyphen: "openbox, Escape, second
        // launch" gives overlay-gone-openbox-Escape-second-launch.png.
        const QString shot =
            QStringLiteral("overlay-gone-%1.png")
                .arg(QString::fromLatin1(QTest::currentDataTag())
                         .replace(QRegularExpression(QStringLiteral("[^A-Za-z]+")), QStringLiteral("-")));
        checkScreenIsFree(shot);
    }
};

// The test makes no windows of its own, so it needs no display beyond the one it starts.
QTEST_GUILESS_MAIN(TestOverlayGone)
#include "tst_overlaygone.moc"
