#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The real corvane on a private X server with a window manager: the screenshot shortcut, a
// drag over a window showing a sentence, and the recognised text at the end of the road.
class TestScreenshotTranslate : public QObject
{
    Q_OBJECT

    static constexpr const char *kSentence = "Corvane reads this sentence";

    QProcess m_xserver;
    QProcess m_windowManager;
    QProcess m_sample;
    QProcess m_corvane;
    QTemporaryDir m_home;
    QString m_display;
    QByteArray m_log;

    QProcessEnvironment xEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/corvane-test"));
        return env;
    }

    QString run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(xEnvironment());
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QString xdotool(const QStringList &arguments) const { return run(QStringLiteral("xdotool"), arguments); }

    QStringList visibleWindowsNamed(const QString &pattern) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QRect geometry(const QString &window) const
    {
        QRect rect;
        const QStringList lines =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(QLatin1Char('\n'));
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

    bool logHas(const QByteArray &text)
    {
        m_log += m_corvane.readAll();
        return m_log.contains(text);
    }

    // The shortcut, until the overlay is up: the key grabs are taken a moment after start.
    bool openOverlay()
    {
        const qsizetype before = m_log.count("Screenshot selection started");
        for (int attempt = 0; attempt < 10; ++attempt) {
            xdotool({QStringLiteral("key"), QStringLiteral("shift+ctrl+e")});
            QDeadlineTimer deadline(1500);
            while (!deadline.hasExpired()) {
                logHas({});
                if (m_log.count("Screenshot selection started") > before)
                    return waitForOverlay(true);
                QTest::qWait(50);
            }
        }
        return false;
    }

    bool waitForOverlay(bool shown)
    {
        QDeadlineTimer deadline(10000);
        while (visibleWindowsNamed(QStringLiteral("^Corvane Screenshot$")).isEmpty() == shown) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    void dragOver(const QRect &area)
    {
        const QPoint middle = area.center();
        xdotool({QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()), QStringLiteral("mousedown"),
                 QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                 QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("mousemove"), QString::number(area.right()),
                 QString::number(area.bottom()), QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("mouseup"),
                 QStringLiteral("1")});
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

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
            QSKIP("run through ctest");
        for (const char *tool : {"Xvfb", "openbox", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool))));
        }
        const QString bin = qEnvironmentVariable("CORVANE_BIN_DIR");
        m_xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        QVERIFY(m_xserver.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_xserver.canReadLine(), 15000);
        m_display = QLatin1Char(':') + QString::fromLatin1(m_xserver.readLine()).trimmed();
        m_windowManager.setProcessEnvironment(xEnvironment());
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(m_windowManager.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                     .contains(QLatin1String("window id")),
                                 30000);

        // No tray host: the main window opens at start, and the overlay must hide and restore it.
        const QString home = m_home.path();
        for (const char *name : {"config", "data", "cache", "runtime"})
            QDir(home).mkpath(QString::fromLatin1(name));
        QFile::setPermissions(home + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = xEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.screenshot.debug=true"));
        m_corvane.setProcessEnvironment(env);
        m_corvane.setProcessChannelMode(QProcess::MergedChannels);
        m_corvane.start(bin + QStringLiteral("/src/app/corvane"));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Started"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Corvane.*History$")).size() == 1, 15000);

        m_sample.setProcessEnvironment(xEnvironment());
        m_sample.start(bin + QStringLiteral("/tests/app/screenshot/screenshot_textwindow"), {QString::fromLatin1(kSentence)});
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).size() == 1, 15000);
        // In the upper part of the screen; the lower part stays empty desktop.
        const QString sample = visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first();
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), sample, QStringLiteral("100"), QStringLiteral("60")});
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sample});
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("CORVANE_TEST_VERBOSE"))
            qWarning().noquote() << "corvane's output:\n" << QString::fromUtf8(m_log + m_corvane.readAll());
        stop(m_corvane);
        stop(m_sample);
        stop(m_windowManager);
        stop(m_xserver);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "corvane's output:\n" << QString::fromUtf8(m_log);
    }

    // Escape ends the selection: nothing is recognised and the hidden main window comes back.
    void escapeSendsNothing()
    {
        QVERIFY(openOverlay());
        QVERIFY(visibleWindowsNamed(QStringLiteral("^Corvane.*History$")).isEmpty());
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(waitForOverlay(false));
        QTRY_VERIFY(logHas("[Corvane] Screenshot selection cancelled."));
        QTRY_COMPARE(visibleWindowsNamed(QStringLiteral("^Corvane.*History$")).size(), 1);
        QTest::qWait(500);
        QVERIFY(!logHas("Screenshot text"));
        QVERIFY(!logHas("Screenshot Translate:"));
    }

    void dragOverASentence()
    {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first()});
        const QRect sample = geometry(visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first());
        QVERIFY(openOverlay());
        dragOver(sample.adjusted(20, 20, -20, -20));
        QVERIFY(waitForOverlay(false));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Screenshot text recognized"), 20000);
        QVERIFY2(logHas(QByteArray("[Corvane] Screenshot text: ") + kSentence), m_log.constData());
        QVERIFY(!logHas("Screenshot Translate:"));
    }

    void blankAreaSaysSo()
    {
        QVERIFY(openOverlay());
        // The desktop's empty lower part (the main window was hidden by the last selection).
        QVERIFY(geometry(visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first()).bottom() < 560);
        dragOver(QRect(200, 600, 300, 120));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Screenshot Translate: No text recognized in the selected area."), 20000);
        QTRY_COMPARE(visibleWindowsNamed(QStringLiteral("^Error$")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestScreenshotTranslate)
#include "tst_screenshottranslate.moc"
