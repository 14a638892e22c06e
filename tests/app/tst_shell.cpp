/*
 * Runs the built corvane binary as a separate process and checks it from outside: by its log, its
 * X windows, its exit code and the files it leaves. One X session, started in initTestCase(),
 * serves all tests, while launch() gives each test a fresh home folder and process that cleanup()
 * stops and removes. Since the process works at its own pace, steps wait for a log line or a
 * window before they send the next input. The tray helpers find windows by process id and size, so
 * they depend on which windows are open at that moment.
 */
#include "support/CorvaneProcess.h"
#include "support/ScriptedHttpPeer.h"
#include "support/XDesktopSession.h"
#include "support/testenv.h"

#include "platform/Preferences.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The real corvane on a private X server with a window manager (openbox) and a tray host
// (trayer), driven with real X input through xdotool.
class TestShell : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the process goes before the temporary folder it
    // works in.
    struct Launch
    {
        std::unique_ptr<QTemporaryDir> home;
        CorvaneProcess process;
    };

    // Declared before m_corvane, so the X session outlives the process that is connected to it.
    XDesktopSession m_x;
    std::unique_ptr<Launch> m_corvane;

    QStringList visibleWindows(const QStringList &criteria) const { return m_x.visibleWindows(criteria); }
    QStringList windowsNamed(const QString &pattern) const { return m_x.windowsNamed(pattern); }
    QRect geometry(const QString &window) const { return m_x.geometry(window); }
    void xdotool(const QStringList &arguments) const { m_x.xdotool(arguments); }
    void screenshot(const QString &name) const { m_x.screenshot(name); }

    // Reports a timeout as false instead of failing the test, which lets helpers that return a
    // value use it; the QTRY macros can only be used in functions returning void.
    template <typename Condition> static bool waitFor(Condition condition, int timeoutMs = 15000)
    {
        return XDesktopSession::waitFor(condition, timeoutMs);
    }

    // Starts corvane with its own XDG folders; prepare() may fill them first.
    Launch *launch(const QHash<QString, QString> &extraEnvironment = {},
                   const std::function<void(const QString &)> &prepare = nullptr)
    {
        // The order matters: the basic folders come first, prepare() may then change them, and
        // only then does the process start and read them. The returned pointer is borrowed from
        // m_corvane and ends with cleanup() or the next launch().
        auto started = std::make_unique<Launch>();
        started->home = std::make_unique<QTemporaryDir>();
        const QString home = started->home->path();
        XDesktopSession::prepareAppHome(home);
        if (prepare)
            prepare(home);
        started->process.start(m_x, home, {}, withShellLog(extraEnvironment));
        m_corvane = std::move(started);
        return m_corvane.get();
    }
    static QHash<QString, QString> withShellLog(QHash<QString, QString> environment)
    {
        // Turns on the debug lines of the corvane.shell category. The insert replaces a
        // QT_LOGGING_RULES value the caller may have passed.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true"));
        return environment;
    }
    QString trayIcon(qint64 pid) const
    {
        const QStringList windows = visibleWindows({QStringLiteral("--pid"), QString::number(pid)});
        for (const QString &window : windows) {
            const QRect rect = geometry(window);
            // The icon is told apart by size alone: a 24 by 24 window matches, while a main window
            // of 600 by 500 does not. An empty result means the icon is not up yet, and
            // openTrayMenu() polls on that.
            if (rect.width() <= 64 && rect.height() <= 64)
                return window;
        }
        return {};
    }

    // Clicks the tray icon (either button opens the menu) and waits until the menu is up.
    bool openTrayMenu(Launch *corvane, QString *menuWindow, const QString &button = QStringLiteral("3"))
    {
        QString icon;
        // The condition also assigns, so once the wait succeeds, icon holds the window that was
        // found.
        if (!waitFor([&] { return !(icon = trayIcon(corvane->process.processId())).isEmpty(); }))
            return false;
        const QRect rect = geometry(icon);
        // The log keeps growing, so an earlier menu's line is still in it. Counting before the
        // click makes the wait below react only to a new line: with one menu already logged, it
        // waits for a count of 2.
        const qsizetype menusBefore = corvane->process.log().count("Status menu:");
        xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()), QString::number(rect.center().y()),
                 QStringLiteral("click"), button});
        // The log line alone does not prove that the menu is on screen, so its window is awaited
        // too. That second wait fills menuWindow for the caller.
        if (!waitFor([&] { return corvane->process.log().count("Status menu:") > menusBefore; })
            || !waitFor([&] { return !(*menuWindow = menuAt(corvane, icon)).isEmpty(); }))
            return false;
        // Off the menu, so no item is under the pointer when the keys move through it.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("700")});
        return true;
    }

    QString menuAt(Launch *corvane, const QString &icon) const
    {
        const QStringList windows =
            visibleWindows({QStringLiteral("--pid"), QString::number(corvane->process.processId())});
        for (const QString &window : windows) {
            // Any other window of the process taller than 150 pixels would match as well, so
            // callers open the menu while no main window or alert is showing.
            if (window != icon && geometry(window).height() > 150)
                return window;
        }
        return {};
    }

    static QString lastMenuLine(const QByteArray &log)
    {
        // Searched from the end, so that after several openings the newest menu is the one
        // returned.
        const QList<QByteArray> lines = log.split('\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            // 13 is the length of "Status menu: " with its trailing space, so "[Corvane] Status
            // menu: Refine | Translate" gives "Refine | Translate".
            if (it->contains("[Corvane] Status menu: "))
                return QString::fromUtf8(it->mid(it->indexOf("Status menu: ") + 13)).trimmed();
        }
        return {};
    }

    void pressKeys(const QStringList &keys) const
    {
        // The keys go to whichever window has the focus, so callers activate the window or open
        // the menu first. The delay keeps 60 milliseconds between keystrokes.
        xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A run without the ctest environment or the needed tools is skipped, but a missing
        // corvane binary is a failure, because then there is nothing to test.
        if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
            QSKIP("run through ctest");
        QVERIFY2(QFile::exists(CorvaneProcess::binary()), qPrintable(CorvaneProcess::binary()));
        const QString missing = XDesktopSession::missingTool({"Xvfb", "openbox", "trayer", "xdotool", "import"});
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(missing)));
        QVERIFY(m_x.start(XDesktopSession::Parts::WindowManagerAndTrayHost));
    }

    void cleanup()
    {
        // Runs after failed tests too, where a check has returned early and the process is still
        // alive. The log is shown before the reset discards it along with the home folder. The
        // pointer is null if a test ended before launching.
        if (m_corvane) {
            m_corvane->process.stop();
            m_corvane->process.showLogIfFailed();
            m_corvane.reset();
        }
    }

    // The menu, "Settings...", closing the window, and a second launch that brings it back.
    void trayMenuRoutesToTheMainWindow()
    {
        Launch *corvane = launch();
        QTRY_VERIFY_WITH_TIMEOUT(corvane->process.log().contains("[Corvane] Started"), 15000);
        QString menu;
        QVERIFY(openTrayMenu(corvane, &menu));
        screenshot(QStringLiteral("tray-menu.png"));
        // Separators are logged as "---". The key presses in these tests count commands only:
        // Refine is 1, Live Caption 4, Settings 7 and Check for Updates 8. A command added or
        // moved here therefore changes the number of Down presses needed.
        QCOMPARE(
            lastMenuLine(corvane->process.log()),
            QStringLiteral("Refine (Alt + E) | Translate (Ctrl + E) | Screenshot Translate (Shift + Ctrl + E) | --- | "
                           "Live Caption | --- | AI Assistant | History | Settings... | --- | Check for Updates... | "
                           "--- | Quit Corvane"));
        QVERIFY2(windowsNamed(QStringLiteral("^Corvane")).isEmpty(), "the main window is open before it was asked for");

        // The seventh command is "Settings...".
        pressKeys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
        // The tab name is part of the window title, so the title shows both that the window opened
        // and that it opened on Settings.
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane.*Settings$")).size() == 1, 15000);
        const QString window = windowsNamed(QStringLiteral("^Corvane.*Settings$")).first();
        screenshot(QStringLiteral("main-window-settings.png"));
        const QRect rect = geometry(window);
        QVERIFY2(rect.width() >= 600 && rect.height() >= 500,
                 qPrintable(QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height())));

        // The window manager's close (Alt+F4) hides the window; Corvane keeps running.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        pressKeys({"alt+F4"});
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane")).isEmpty(), 10000);
        // If closing the window also ended the process, that could take a moment; checked at once,
        // the state might still read Running.
        QTest::qWait(300);
        QCOMPARE(corvane->process.process().state(), QProcess::Running);

        // A second launch asks the first to show its window (on the tab it had) and ends.
        CorvaneProcess second;
        // It gets the home folder of the first launch, which is what lets the two find each other;
        // with a folder of its own it would start as an independent instance.
        QVERIFY(second.start(m_x, corvane->home->path(), {}, withShellLog({})));
        QVERIFY(second.process().waitForFinished(15000));
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY(second.log().contains("already running"));
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane.*Settings$")).size() == 1, 15000);
        // The same window id shows that the window was hidden and brought back, not destroyed and
        // created again.
        QCOMPARE(windowsNamed(QStringLiteral("^Corvane.*Settings$")).first(), window);
    }

    void quitFromTheMenu()
    {
        Launch *corvane = launch();
        QTRY_VERIFY_WITH_TIMEOUT(corvane->process.log().contains("[Corvane] Started"), 15000);
        QString menu;
        // Uses the left button, where the other tests open the menu with the default right one.
        QVERIFY(openTrayMenu(corvane, &menu, QStringLiteral("1")));
        // The last command is "Quit Corvane".
        const QRect rect = geometry(menu);
        // Aims 12 pixels above the lower edge, inside the last row: a menu whose bottom is at y
        // 400 is clicked at y 388. This works only while the quit command stays last.
        xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()), QString::number(rect.bottom() - 12),
                 QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(corvane->process.process().waitForFinished(10000));
        // The exit status separates an orderly end from a crash; the exit code alone would not.
        QCOMPARE(corvane->process.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane->process.process().exitCode(), 0);
        QVERIFY(corvane->process.log().contains("[Corvane] Quit"));
    }

    void newerReleaseOnTheFeedIsReported()
    {
        ScriptedHttpPeer feed;
        // The one scripted reply has to serve both checks, the one at start and the one from the
        // menu. Version 99.1.0 is high enough to count as newer than the running build.
        feed.setReply(
            200,
            "<?xml version=\"1.0\"?><rss version=\"2.0\" "
            "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
            "<channel><item><title>Corvane 99.1.0</title><link>https://dunvik.com/corvane/99.1.0</link>"
            "<enclosure url=\"https://dunvik.com/corvane-99.1.0.tar.gz\" sparkle:shortVersionString=\"99.1.0\"/>"
            "</item></channel></rss>",
            "application/rss+xml");
        // The update host is redirected to the local peer, so the test uses no outside network and
        // can count the requests.
        Launch *corvane = launch({{QStringLiteral("CORVANE_UPDATE_HOST"), feed.baseUrl()}});
        QTRY_VERIFY_WITH_TIMEOUT(corvane->process.log().contains("[Corvane] Update available: Corvane 99.1.0"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Software Update$")).size() == 1, 15000);
        screenshot(QStringLiteral("update-available.png"));
        // One request without any user action: the check at start asks exactly once.
        QCOMPARE(feed.requests().size(), 1);
        QCOMPARE(feed.requests().first().path, QByteArray("/appcast.xml"));

        // "Check for Updates..." (the eighth command) looks again and shows what it found.
        const QString alert = windowsNamed(QStringLiteral("^Software Update$")).first();
        // With --sync, xdotool returns only once the window is active, so the Escape that follows
        // reaches the alert.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), alert});
        pressKeys({"Escape"});
        // The old alert must be gone first. Otherwise menuAt() could take it for the menu, and the
        // last check would pass on the old window instead of a new one.
        QVERIFY(waitFor([this] { return windowsNamed(QStringLiteral("^Software Update$")).isEmpty(); }));
        QString menu;
        QVERIFY(openTrayMenu(corvane, &menu));
        pressKeys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
        // The count goes from 1 to 2, which shows that the command asks the feed again instead of
        // repeating the earlier result.
        QTRY_COMPARE_WITH_TIMEOUT(feed.requests().size(), 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Software Update$")).size() == 1, 15000);
    }

    void storeThatCannotOpenEndsWithAMessage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("written by a newer version") << QStringLiteral("newer");
        QTest::newRow("folder taken by a file") << QStringLiteral("blocked");
    }

    // A store Corvane cannot use is left as it is, the user is told why, and the process ends with an error.
    void storeThatCannotOpenEndsWithAMessage()
    {
        QFETCH(QString, kind);
        QString kept;
        QByteArray keptBytes;
        // The callback runs inside launch(), before the process starts, so kept and keptBytes are
        // filled with the untouched state by the time launch() returns.
        Launch *corvane = launch({}, [&](const QString &home) {
            const QString folder = home + QStringLiteral("/data/com.dunvik.corvane");
            if (kind == QLatin1String("blocked")) {
                // A plain file sits where the data folder belongs, so the folder cannot be
                // created. That file itself is what must survive.
                kept = folder;
                QFile file(folder);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("not a folder");
            } else {
                QDir().mkpath(folder);
                kept = folder + QStringLiteral("/history.store");
                {
                    // The inner block ends the lives of db and query before removeDatabase(),
                    // which Qt requires: a connection still in use at that point would be left
                    // broken. The connection has its own name, so the default one is not touched.
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
                    db.setDatabaseName(kept);
                    QVERIFY(db.open());
                    QSqlQuery query(db);
                    QVERIFY(query.exec(QStringLiteral("CREATE TABLE future (x)")));
                    // SQLite keeps user_version in the database file itself; 99 stands for a
                    // schema later than the one Corvane knows.
                    QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = 99")));
                    db.close();
                }
                QSqlDatabase::removeDatabase(QStringLiteral("newer"));
            }
            // Read after the database is closed, so the bytes are the finished file and can be
            // compared one to one at the end.
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadOnly));
            keptBytes = file.readAll();
        });
        // The pattern ends right after the name, so it matches the message's bare title and not a
        // main window titled with a tab, such as Settings.
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane$")).size() == 1, 15000);
        screenshot(QStringLiteral("store-failure-%1.png").arg(kind));
        QTRY_VERIFY_WITH_TIMEOUT(corvane->process.log().contains("[Corvane] Failed to create ModelContainer: "), 10000);
        const QString dialog = windowsNamed(QStringLiteral("^Corvane$")).first();
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog});
        // The process stays up until the message is dismissed, so Return has to be sent before
        // waiting for the exit.
        pressKeys({"Return"});
        QVERIFY(corvane->process.process().waitForFinished(10000));
        // A normal exit with code 1 is a deliberate refusal to run; a crash would fail the first
        // of these two checks.
        QCOMPARE(corvane->process.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane->process.process().exitCode(), 1);
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte, so even a changed header or an added table in the store would be noticed.
        QCOMPARE(file.readAll(), keptBytes);
    }

    // A first start opens the main window on the onboarding, beside the tray icon, inside the
    // screen's free area.
    void firstStartOpensTheOnboarding()
    {
        // Written after the basic folders are prepared and before the process starts, so this is
        // the value it reads at launch.
        Launch *corvane = launch({}, [](const QString &home) {
            Preferences(home + QStringLiteral("/config/com.dunvik.corvane/preferences.json"))
                .setBool(QStringLiteral("hasCompletedOnboarding"), false);
        });
        QTRY_VERIFY_WITH_TIMEOUT(corvane->process.log().contains("[Corvane] Started"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane$")).size() == 1, 15000);
        // The onboarding window must not replace the icon. The size limit in trayIcon() keeps that
        // window from being taken for it.
        QVERIFY(waitFor([&] { return !trayIcon(corvane->process.processId()).isEmpty(); }));
        QVERIFY(!corvane->process.log().contains("No system tray"));
        const QRect window = geometry(windowsNamed(QStringLiteral("^Corvane$")).first());
        screenshot(QStringLiteral("first-start-onboarding.png"));
        // Has to match the screen size of the private X server. The whole window must lie inside:
        // one 600 wide at x 500 would reach 1100 and fail.
        const QRect screen(0, 0, 1024, 768);
        QVERIFY2(screen.contains(window),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(window.x())
                                .arg(window.y())
                                .arg(window.width())
                                .arg(window.height())));
        QVERIFY(window.width() >= 600 && window.height() >= 500);
    }

    // Runs last: it takes the tray host away.
    void withoutATrayHostTheMainWindowOpens()
    {
        // Nothing starts the tray host again, and the session is shared, so a test placed after
        // this one would wait in vain for an icon. Qt Test runs the slots in the order they are
        // declared.
        m_x.stopTrayHost();
        Launch *corvane = launch();
        QTRY_VERIFY_WITH_TIMEOUT(corvane->process.log().contains("No system tray"), 15000);
        // Without an icon there is no menu to open the window from, so it must appear unasked,
        // here on the History tab.
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane.*History$")).size() == 1, 15000);
        screenshot(QStringLiteral("no-tray-main-window.png"));
    }
};

// The test itself shows no windows, so it runs without a GUI application and needs no display of
// its own; only corvane connects to the private X server.
QTEST_GUILESS_MAIN(TestShell)
#include "tst_shell.moc"
