#include "support/BackendProcess.h"
#include "support/CorvaneProcess.h"
#include "support/StoredHistory.h"
#include "support/XDesktopSession.h"
#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The real corvane on a private X server with a window manager and the real backend (scripted
// replies) on loopback: the screenshot shortcut, a drag over a window showing a sentence, and
// the recognised text arriving at the backend as a translation.
class TestScreenshotTranslate : public QObject
{
    Q_OBJECT

    static constexpr const char *kSentence = "Corvane reads this sentence";

    XDesktopSession m_x;
    QProcess m_sample;
    CorvaneProcess m_corvane;
    BackendProcess m_backend;
    QTemporaryDir m_home;
    QTemporaryDir m_replies;

    // The backend's log lines of the generate requests it answered.
    QList<QByteArray> generateRequests()
    {
        QList<QByteArray> requests;
        for (const QByteArray &line : m_backend.log().split('\n')) {
            if (line.contains("/api/generate"))
                requests << line;
        }
        return requests;
    }

    // (type, original text, result text) of every stored history record, oldest first.
    QList<QStringList> storedRecords() const
    {
        return storedHistory(m_home.path(),
                             {QStringLiteral("type"), QStringLiteral("original_text"), QStringLiteral("result_text")});
    }

    QString xdotool(const QStringList &arguments) const { return m_x.xdotool(arguments); }
    QStringList visibleWindowsNamed(const QString &pattern) const { return m_x.windowsNamed(pattern); }

    bool logHas(const QByteArray &text) { return m_corvane.log().contains(text); }

    // The shortcut, until the overlay is up: the key grabs are taken a moment after start.
    bool openOverlay()
    {
        const qsizetype before = m_corvane.log().count("Screenshot selection started");
        for (int attempt = 0; attempt < 10; ++attempt) {
            xdotool({QStringLiteral("key"), QStringLiteral("shift+ctrl+e")});
            QDeadlineTimer deadline(1500);
            while (!deadline.hasExpired()) {
                logHas({});
                if (m_corvane.log().count("Screenshot selection started") > before)
                    return waitForOverlay(true);
                QTest::qWait(50);
            }
        }
        return false;
    }

    bool waitForOverlay(bool shown)
    {
        return XDesktopSession::waitFor(
            [&] { return visibleWindowsNamed(QStringLiteral("^Corvane Screenshot$")).isEmpty() != shown; }, 10000);
    }

    void dragOver(const QRect &area)
    {
        const QPoint middle = area.center();
        xdotool({QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()),
                 QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                 QString::number(middle.x()), QString::number(middle.y()), QStringLiteral("sleep"),
                 QStringLiteral("0.1"), QStringLiteral("mousemove"), QString::number(area.right()),
                 QString::number(area.bottom()), QStringLiteral("sleep"), QStringLiteral("0.1"),
                 QStringLiteral("mouseup"), QStringLiteral("1")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
            QSKIP("run through ctest");
        const QString missing = XDesktopSession::missingTool({"Xvfb", "openbox", "xdotool"});
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(missing)));
        const QString bin = qEnvironmentVariable("CORVANE_BIN_DIR");
        QVERIFY(m_x.start(XDesktopSession::Parts::WindowManager));

        // The backend answers a translation with the text it was sent, so what it received shows
        // in the result that corvane stores.
        QVERIFY(m_replies.isValid());
        QFile reply(m_replies.filePath(QStringLiteral("translate_rich.txt")));
        QVERIFY(reply.open(QIODevice::WriteOnly));
        reply.write("<meta source=\"{{learning_language}}\" target=\"{{native_language}}\"/>\n"
                    "<translate label=\"Received\" note=\"As sent\">Received: {{text}}</translate>\n"
                    "<translate label=\"Again\" note=\"As sent\">{{text}}</translate>\n---\nEcho.\n");
        reply.close();
        QVERIFY2(m_backend.startWithFixtures(m_replies.path(), 40, 1), m_backend.log().constData());

        // No tray host: the main window opens at start, and the overlay must hide and restore it.
        const QString home = m_home.path();
        XDesktopSession::prepareAppHome(home);
        QVERIFY(m_corvane.start(m_x, home, m_backend.baseUrl(),
                                {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true")}}));
        QVERIFY2(m_corvane.waitForLog("[Corvane] Started"), m_corvane.log().constData());
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Corvane.*History$")).size() == 1, 15000);

        m_sample.setProcessEnvironment(m_x.environment());
        m_sample.start(bin + QStringLiteral("/tests/app/screenshot/screenshot_textwindow"),
                       {QString::fromLatin1(kSentence)});
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).size() == 1, 15000);
        // In the upper part of the screen; the lower part stays empty desktop.
        const QString sample = visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first();
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), sample, QStringLiteral("100"),
                 QStringLiteral("60")});
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sample});
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("CORVANE_TEST_VERBOSE"))
            qWarning().noquote() << "corvane's output:\n" << QString::fromUtf8(m_corvane.log());
        m_corvane.stop();
        XDesktopSession::stopProcess(m_sample);
        m_backend.stop();
    }

    void cleanup()
    {
        m_corvane.showLogIfFailed();
        if (QTest::currentTestFailed())
            qWarning().noquote() << "backend's output:\n" << QString::fromUtf8(m_backend.log());
    }

    // Escape ends the selection: nothing is recognised and the hidden main window comes back.
    void escapeSendsNothing()
    {
        QVERIFY(openOverlay());
        QVERIFY(visibleWindowsNamed(QStringLiteral("^Corvane.*History$")).isEmpty());
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(waitForOverlay(false));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Screenshot selection cancelled."), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Corvane.*History$")).size(), 1, 20000);
        QTest::qWait(500);
        QVERIFY(!logHas("Screenshot text"));
        QVERIFY(!logHas("Screenshot Translate:"));
        QVERIFY(!logHas("Request started"));
        QVERIFY2(generateRequests().isEmpty(), m_backend.log().constData());
    }

    void dragOverASentence()
    {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                 visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first()});
        const QRect sample = m_x.geometry(visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first());
        QVERIFY(openOverlay());
        dragOver(sample.adjusted(20, 20, -20, -20));
        QVERIFY(waitForOverlay(false));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Screenshot text recognized"), 20000);
        QVERIFY(!logHas("Screenshot Translate:"));
        // Translate, and nothing to replace: the text came from pixels, not from a text field.
        QVERIFY2(logHas("[Corvane] Result panel opens on Translate without Replace"), m_corvane.log().constData());
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Refine$")).size(), 1, 10000);

        // The backend got a rich translation of the recognised sentence and answered it.
        QTRY_COMPARE_WITH_TIMEOUT(generateRequests().size(), 1, 15000);
        QVERIFY2(generateRequests().first().contains("action=translate_rich status=200"), m_backend.log().constData());
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Request ended: translate_rich"), 15000);
        QVERIFY2(logHas("[Corvane] Request ended: translate_rich succeeded"), m_corvane.log().constData());
        const QString sentence = QString::fromLatin1(kSentence);
        QTRY_COMPARE_WITH_TIMEOUT(
            storedRecords(),
            (QList<QStringList>{{QStringLiteral("translation"), sentence, QStringLiteral("Received: ") + sentence}}),
            20000);
    }

    void blankAreaSaysSo()
    {
        QVERIFY(openOverlay());
        // The desktop's empty lower part (the main window was hidden by the last selection).
        QVERIFY(m_x.geometry(visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first()).bottom() < 560);
        dragOver(QRect(200, 600, 300, 120));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Screenshot Translate: No text recognized in the selected area."),
                                 20000);
        // Said in the result panel's error view, not in a message box of its own.
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Refine$")).size(), 1, 20000);
        QTest::qWait(500);
        QVERIFY(visibleWindowsNamed(QStringLiteral("^Error$")).isEmpty());
        m_x.screenshot(QStringLiteral("screenshot-no-text.png"));
        QCOMPARE(generateRequests().size(), 1);
    }

    // After a minute at rest the recogniser lets its engines go; the next Screenshot Translate
    // loads them again and reads the sentence as before.
    void sentenceIsReadAgainAfterTheEnginesWent()
    {
        QTRY_VERIFY_WITH_TIMEOUT(logHas("[Corvane] Text recognition let its engines go"), 150000);
        const qsizetype recognised = m_corvane.log().count("[Corvane] Screenshot text recognized");
        const QString window = visibleWindowsNamed(QStringLiteral("^Screenshot Sample$")).first();
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QVERIFY(openOverlay());
        dragOver(m_x.geometry(window).adjusted(20, 20, -20, -20));
        QTRY_VERIFY_WITH_TIMEOUT(m_corvane.log().count("[Corvane] Screenshot text recognized") > recognised, 30000);
        const QString sentence = QString::fromLatin1(kSentence);
        const QStringList translation{QStringLiteral("translation"), sentence, QStringLiteral("Received: ") + sentence};
        QTRY_COMPARE_WITH_TIMEOUT(storedRecords(), (QList<QStringList>{translation, translation}), 20000);
    }
};

QTEST_GUILESS_MAIN(TestScreenshotTranslate)
#include "tst_screenshottranslate.moc"
