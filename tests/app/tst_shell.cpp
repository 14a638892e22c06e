#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include "platform/Preferences.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The real corvane on a private X server with a window manager (openbox) and a tray host
// (trayer), driven with real X input through xdotool.
class TestShell : public QObject
{
    Q_OBJECT

private:
    struct Launch {
        std::unique_ptr<QTemporaryDir> home;
        std::unique_ptr<QProcess> process;
        QByteArray log;
    };

    QProcess m_xserver;
    QProcess m_windowManager;
    QProcess m_trayHost;
    QString m_display;
    QString m_binary;
    std::unique_ptr<Launch> m_corvane;

    QProcessEnvironment xEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // No session bus: the tray icon uses XEmbed, and nothing autolaunches a bus per display.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/corvane-test"));
        return env;
    }

    QString x(const QString &program, const QStringList &arguments, int *exitCode = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(xEnvironment());
        process.start(program, arguments);
        process.waitForFinished(10000);
        if (exitCode)
            *exitCode = process.exitCode();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QStringList visibleWindows(const QStringList &criteria) const
    {
        return x(QStringLiteral("xdotool"), QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QStringList windowsNamed(const QString &pattern) const
    {
        return visibleWindows({QStringLiteral("--name"), pattern});
    }

    QRect geometry(const QString &window) const
    {
        QRect rect;
        const QStringList lines = x(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
                                      .split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const int value = line.section(QLatin1Char('='), 1).toInt();
            if (line.startsWith(QLatin1String("X=")))
                rect.moveLeft(value);
            else if (line.startsWith(QLatin1String("Y=")))
                rect.moveTop(value);
            else if (line.startsWith(QLatin1String("WIDTH=")))
                rect.setWidth(value);
            else if (line.startsWith(QLatin1String("HEIGHT=")))
                rect.setHeight(value);
        }
        return rect;
    }

    // Polls until the condition holds, serving events meanwhile.
    template <typename Condition>
    static bool waitFor(Condition condition, int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    void xdotool(const QStringList &arguments) const { x(QStringLiteral("xdotool"), arguments); }

    void screenshot(const QString &name) const
    {
        x(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), TestEnv::outputDir() + QLatin1Char('/') + name});
    }

    bool startTrayHost()
    {
        m_trayHost.setProcessEnvironment(xEnvironment());
        m_trayHost.setProcessChannelMode(QProcess::MergedChannels);
        m_trayHost.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                    QStringLiteral("right"), QStringLiteral("--width"), QStringLiteral("10"),
                                                    QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                                                    QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
        if (!m_trayHost.waitForStarted(5000))
            return false;
        // The tray selection is owned once trayer shows its panel.
        if (waitFor([this] { return !visibleWindows({QStringLiteral("--class"), QStringLiteral("trayer")}).isEmpty(); }))
            return true;
        qWarning().noquote() << "trayer state" << m_trayHost.state() << "exit" << m_trayHost.exitCode() << "output"
                             << m_trayHost.readAll() << "windows"
                             << x(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")});
        return false;
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Starts corvane with its own XDG folders; prepare() may fill them first.
    Launch *launch(const QHash<QString, QString> &extraEnvironment = {},
                   const std::function<void(const QString &)> &prepare = nullptr)
    {
        auto started = std::make_unique<Launch>();
        started->home = std::make_unique<QTemporaryDir>();
        const QString home = started->home->path();
        for (const char *name : {"config", "data", "cache", "runtime"})
            QDir(home).mkpath(QString::fromLatin1(name));
        QFile::setPermissions(home + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A returning user: the main window opens on its tabs, not on the first-run onboarding.
        Preferences(home + QStringLiteral("/config/com.dunvik.corvane/preferences.json"))
            .setBool(QStringLiteral("hasCompletedOnboarding"), true);
        if (prepare)
            prepare(home);
        started->process = startProcess(home, extraEnvironment, {});
        auto *process = started->process.get();
        Launch *raw = started.get();
        connect(process, &QProcess::readyRead, process, [raw] { raw->log += raw->process->readAll(); });
        m_corvane = std::move(started);
        return raw;
    }

    std::unique_ptr<QProcess> startProcess(const QString &home, const QHash<QString, QString> &extraEnvironment,
                                           const QStringList &arguments) const
    {
        QProcessEnvironment env = xEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        // Nothing listens on the discard port: the check-in and the update check fail at once.
        env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true"));
        for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
            env.insert(it.key(), it.value());
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(m_binary, arguments);
        return process;
    }

    QString trayIcon(qint64 pid) const
    {
        const QStringList windows = visibleWindows({QStringLiteral("--pid"), QString::number(pid)});
        for (const QString &window : windows) {
            const QRect rect = geometry(window);
            if (rect.width() <= 64 && rect.height() <= 64)
                return window;
        }
        return {};
    }

    // Clicks the tray icon (either button opens the menu) and waits until the menu is up.
    bool openTrayMenu(Launch *corvane, QString *menuWindow, const QString &button = QStringLiteral("3"))
    {
        QString icon;
        if (!waitFor([&] { return !(icon = trayIcon(corvane->process->processId())).isEmpty(); }))
            return false;
        const QRect rect = geometry(icon);
        const qsizetype menusBefore = corvane->log.count("Status menu:");
        xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()), QString::number(rect.center().y()),
                 QStringLiteral("click"), button});
        if (!waitFor([&] { return corvane->log.count("Status menu:") > menusBefore; })
            || !waitFor([&] { return !(*menuWindow = menuAt(corvane, icon)).isEmpty(); }))
            return false;
        // Off the menu, so no item is under the pointer when the keys move through it.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("700")});
        return true;
    }

    QString menuAt(Launch *corvane, const QString &icon) const
    {
        const QStringList windows = visibleWindows({QStringLiteral("--pid"), QString::number(corvane->process->processId())});
        for (const QString &window : windows) {
            if (window != icon && geometry(window).height() > 150)
                return window;
        }
        return {};
    }

    static QString lastMenuLine(const QByteArray &log)
    {
        const QList<QByteArray> lines = log.split('\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (it->contains("[Corvane] Status menu: "))
                return QString::fromUtf8(it->mid(it->indexOf("Status menu: ") + 13)).trimmed();
        }
        return {};
    }

    void pressKeys(const QStringList &keys) const
    {
        xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
            QSKIP("run through ctest");
        m_binary = qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/src/app/corvane");
        QVERIFY2(QFile::exists(m_binary), qPrintable(m_binary));
        for (const char *tool : {"Xvfb", "openbox", "trayer", "xdotool", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool))));
        }
        // -displayfd picks a free display and writes its number to our standard output.
        m_xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        QVERIFY(m_xserver.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_xserver.canReadLine(), 15000);
        m_display = QLatin1Char(':') + QString::fromLatin1(m_xserver.readLine()).trimmed();

        // The tray host first: a window mapped while openbox is still starting can stay unmapped.
        QVERIFY(startTrayHost());
        m_windowManager.setProcessEnvironment(xEnvironment());
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(m_windowManager.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(x(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                     .contains(QLatin1String("window id")),
                                 15000);
    }

    void cleanup()
    {
        if (m_corvane) {
            stop(*m_corvane->process);
            if (QTest::currentTestFailed())
                qWarning().noquote() << "corvane's output:\n" << QString::fromUtf8(m_corvane->log);
            m_corvane.reset();
        }
    }

    void cleanupTestCase()
    {
        stop(m_trayHost);
        stop(m_windowManager);
        stop(m_xserver);
    }

    // The menu, "Settings...", closing the window, and a second launch that brings it back.
    void trayMenuRoutesToTheMainWindow()
    {
        Launch *corvane = launch();
        QTRY_VERIFY_WITH_TIMEOUT(corvane->log.contains("[Corvane] Started"), 15000);
        QString menu;
        QVERIFY(openTrayMenu(corvane, &menu));
        screenshot(QStringLiteral("tray-menu.png"));
        QCOMPARE(lastMenuLine(corvane->log),
                 QStringLiteral("Refine (Alt + E) | Translate (Ctrl + E) | Screenshot Translate (Shift + Ctrl + E) | --- | "
                                "Live Caption | --- | AI Assistant | History | Settings... | --- | Check for Updates... | "
                                "--- | Quit Corvane"));
        QVERIFY2(windowsNamed(QStringLiteral("^Corvane")).isEmpty(), "the main window is open before it was asked for");

        // The seventh command is "Settings...".
        pressKeys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane.*Settings$")).size() == 1, 15000);
        const QString window = windowsNamed(QStringLiteral("^Corvane.*Settings$")).first();
        screenshot(QStringLiteral("main-window-settings.png"));
        const QRect rect = geometry(window);
        QVERIFY2(rect.width() >= 600 && rect.height() >= 500, qPrintable(QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height())));

        // The window manager's close (Alt+F4) hides the window; Corvane keeps running.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        pressKeys({"alt+F4"});
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane")).isEmpty(), 10000);
        QTest::qWait(300);
        QCOMPARE(corvane->process->state(), QProcess::Running);

        // A second launch asks the first to show its window (on the tab it had) and ends.
        std::unique_ptr<QProcess> second = startProcess(corvane->home->path(), {}, {});
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAll().contains("already running"));
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane.*Settings$")).size() == 1, 15000);
        QCOMPARE(windowsNamed(QStringLiteral("^Corvane.*Settings$")).first(), window);
    }

    void quitFromTheMenu()
    {
        Launch *corvane = launch();
        QTRY_VERIFY_WITH_TIMEOUT(corvane->log.contains("[Corvane] Started"), 15000);
        QString menu;
        QVERIFY(openTrayMenu(corvane, &menu, QStringLiteral("1")));
        // The last command is "Quit Corvane".
        const QRect rect = geometry(menu);
        xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()), QString::number(rect.bottom() - 12),
                 QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(corvane->process->waitForFinished(10000));
        corvane->log += corvane->process->readAll();
        QCOMPARE(corvane->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane->process->exitCode(), 0);
        QVERIFY(corvane->log.contains("[Corvane] Quit"));
    }

    void newerReleaseOnTheFeedIsReported()
    {
        ScriptedHttpPeer feed;
        feed.setReply(200,
                      "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                      "<channel><item><title>Corvane 99.1.0</title><link>https://dunvik.com/corvane/99.1.0</link>"
                      "<enclosure url=\"https://dunvik.com/corvane-99.1.0.tar.gz\" sparkle:shortVersionString=\"99.1.0\"/>"
                      "</item></channel></rss>",
                      "application/rss+xml");
        Launch *corvane = launch({{QStringLiteral("CORVANE_UPDATE_HOST"), feed.baseUrl()}});
        QTRY_VERIFY_WITH_TIMEOUT(corvane->log.contains("[Corvane] Update available: Corvane 99.1.0"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Software Update$")).size() == 1, 15000);
        screenshot(QStringLiteral("update-available.png"));
        QCOMPARE(feed.requests().size(), 1);
        QCOMPARE(feed.requests().first().path, QByteArray("/appcast.xml"));

        // "Check for Updates..." (the eighth command) looks again and shows what it found.
        const QString alert = windowsNamed(QStringLiteral("^Software Update$")).first();
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), alert});
        pressKeys({"Escape"});
        QVERIFY(waitFor([this] { return windowsNamed(QStringLiteral("^Software Update$")).isEmpty(); }));
        QString menu;
        QVERIFY(openTrayMenu(corvane, &menu));
        pressKeys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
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
        Launch *corvane = launch({}, [&](const QString &home) {
            const QString folder = home + QStringLiteral("/data/com.dunvik.corvane");
            if (kind == QLatin1String("blocked")) {
                kept = folder;
                QFile file(folder);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("not a folder");
            } else {
                QDir().mkpath(folder);
                kept = folder + QStringLiteral("/history.store");
                {
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
                    db.setDatabaseName(kept);
                    QVERIFY(db.open());
                    QSqlQuery query(db);
                    QVERIFY(query.exec(QStringLiteral("CREATE TABLE future (x)")));
                    QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = 99")));
                    db.close();
                }
                QSqlDatabase::removeDatabase(QStringLiteral("newer"));
            }
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadOnly));
            keptBytes = file.readAll();
        });
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane$")).size() == 1, 15000);
        screenshot(QStringLiteral("store-failure-%1.png").arg(kind));
        QVERIFY(corvane->log.contains("[Corvane] Failed to create ModelContainer: "));
        const QString dialog = windowsNamed(QStringLiteral("^Corvane$")).first();
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog});
        pressKeys({"Return"});
        QVERIFY(corvane->process->waitForFinished(10000));
        QCOMPARE(corvane->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane->process->exitCode(), 1);
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), keptBytes);
    }

    // Runs last: it takes the tray host away.
    void withoutATrayHostTheMainWindowOpens()
    {
        stop(m_trayHost);
        Launch *corvane = launch();
        QTRY_VERIFY_WITH_TIMEOUT(corvane->log.contains("No system tray"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("^Corvane.*History$")).size() == 1, 15000);
        screenshot(QStringLiteral("no-tray-main-window.png"));
    }
};

QTEST_GUILESS_MAIN(TestShell)
#include "tst_shell.moc"
