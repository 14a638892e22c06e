#include "support/XDesktopSession.h"
#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QRect>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The real corvane on a private X server with a window manager: the screenshot shortcut, a
// drag over a window showing a sentence, and the recognised text at the end of the road.
class TestScreenshotTranslate : public QObject
{
    Q_OBJECT

    static constexpr const char *kSentence = "Corvane reads this sentence";

    XDesktopSession m_x;
    QProcess m_sample;
    QProcess m_corvane;
    QTemporaryDir m_home;
    QByteArray m_log;

    QString xdotool(const QStringList &arguments) const { return m_x.xdotool(arguments); }
    QStringList visibleWindowsNamed(const QString &pattern) const { return m_x.windowsNamed(pattern); }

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
        return XDesktopSession::waitFor([&] { return visibleWindowsNamed(QStringLiteral("^Corvane Screenshot$")).isEmpty() != shown; },
                                 10000);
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

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
            QSKIP("run through ctest");
        const QString missing = XDesktopSession::missingTool({"Xvfb", "openbox", "xdotool"});
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(missing)));
        const QString bin = qEnvironmentVariable("CORVANE_BIN_DIR");
        QVERIFY(m_x.start(XDesktopSession::Parts::WindowManager));

        // No tray host: the main window opens at start, and the overlay must hide and restore it.
        const QString home = m_home.path();
        XDesktopSession::prepareAppHome(home);
        QProcessEnvironment env = m_x.appEnvironment(home);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.screenshot.debug=true"));
        m_corvane.setProcessEnvironment(env);
        m_corvane.setProcessChannelMode(QProcess::MergedChannels);
        m_corvane.start(bin + QStringLiteral("/src/app/corvane"));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Started"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Corvane.*History$")).size() == 1, 15000);

        m_sample.setProcessEnvironment(m_x.environment());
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
        XDesktopSession::stopProcess(m_corvane);
        XDesktopSession::stopProcess(m_sample);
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
        const QRect sample = m_x.geometry(visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first());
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
        QVERIFY(m_x.geometry(visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first()).bottom() < 560);
        dragOver(QRect(200, 600, 300, 120));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Screenshot Translate: No text recognized in the selected area."), 20000);
        QTRY_COMPARE(visibleWindowsNamed(QStringLiteral("^Error$")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestScreenshotTranslate)
#include "tst_screenshottranslate.moc"
