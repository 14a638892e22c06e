#include "support/CorvaneProcess.h"
#include "support/XDesktopSession.h"

#include <QDeadlineTimer>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

// The real corvane in the tray of a private desktop (openbox, trayer), Screenshot Translate
// again and again as a user runs it: over a sentence, the panel, Escape, at once over an empty
// area, the error panel, Escape. Afterwards no window of corvane may be left on screen: the
// panels wait minimized, and the overlay leaves windows that are not on screen as they are.
class TestScreenshotWindows : public QObject
{
    Q_OBJECT

    static constexpr int kRounds = 12;

    XDesktopSession m_x;
    QProcess m_sample;
    CorvaneProcess m_corvane;
    QTemporaryDir m_home;
    QRect m_sentence;

    QString xdotool(const QStringList &arguments) const { return m_x.xdotool(arguments); }

    // Corvane's windows that the X server shows (mapped and viewable), but its tray icon.
    QStringList windowsOnScreen() const
    {
        QStringList shown;
        const QStringList windows =
            m_x.visibleWindows({QStringLiteral("--pid"), QString::number(m_corvane.processId())});
        for (const QString &window : windows) {
            const QRect rect = m_x.geometry(window);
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

    qsizetype logCount(const QByteArray &text) const { return m_corvane.log().count(text); }

    // The shortcut, until the overlay is up: the key grabs are taken a moment after start.
    bool openOverlay()
    {
        const qsizetype before = logCount("Screenshot selection started");
        for (int attempt = 0; attempt < 10; ++attempt) {
            xdotool({QStringLiteral("key"), QStringLiteral("shift+ctrl+e")});
            QDeadlineTimer deadline(3000);
            while (!deadline.hasExpired()) {
                if (logCount("Screenshot selection started") > before)
                    return XDesktopSession::waitFor(
                        [&] { return !m_x.windowsNamed(QStringLiteral("^Corvane Screenshot$")).isEmpty(); }, 10000);
                QTest::qWait(20);
            }
        }
        return false;
    }

    void dragOver(const QRect &area)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()),
                 QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                 QString::number(area.center().x()), QString::number(area.center().y()), QStringLiteral("mousemove"),
                 QString::number(area.right()), QString::number(area.bottom()), QStringLiteral("mouseup"),
                 QStringLiteral("1")});
    }

    bool panelShown() const { return !m_x.windowsNamed(QStringLiteral("^Refine$")).isEmpty(); }

    // Opens the overlay, drags over the area and waits for the panel that follows; then Escape,
    // until no panel is on screen.
    bool selectAndClose(const QRect &area, const QByteArray &answer)
    {
        const qsizetype answered = logCount(answer);
        if (!openOverlay())
            return false;
        dragOver(area);
        if (!XDesktopSession::waitFor([&] { return logCount(answer) > answered; }, 30000))
            return false;
        if (!XDesktopSession::waitFor([&] { return panelShown(); }, 10000))
            return false;
        for (int attempt = 0; attempt < 3 && panelShown(); ++attempt) {
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            XDesktopSession::waitFor([&] { return !panelShown(); }, 3000);
        }
        return !panelShown();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
            QSKIP("run through ctest");
        const QString missing = XDesktopSession::missingTool({"Xvfb", "openbox", "trayer", "xdotool"});
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(missing)));
        QString error;
        QVERIFY2(m_x.start(XDesktopSession::Parts::WindowManagerAndTrayHost, &error), qPrintable(error));

        m_sample.setProcessEnvironment(m_x.environment());
        m_sample.start(qEnvironmentVariable("CORVANE_BIN_DIR")
                           + QStringLiteral("/tests/app/screenshot/screenshot_textwindow"),
                       {QStringLiteral("Corvane reads this sentence")});
        QTRY_VERIFY_WITH_TIMEOUT(m_x.windowsNamed(QStringLiteral("^Screenshot Sample$")).size() == 1, 15000);
        const QString sample = m_x.windowsNamed(QStringLiteral("^Screenshot Sample$")).first();
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), sample, QStringLiteral("100"),
                 QStringLiteral("60")});
        // In the upper part of the screen; the lower part stays empty desktop.
        QTRY_VERIFY(m_x.geometry(sample).top() < 200);
        m_sentence = m_x.geometry(sample).adjusted(20, 20, -20, -20);

        // Nothing listens at its backend: the translation fails in the panel, quickly.
        XDesktopSession::prepareAppHome(m_home.path());
        QVERIFY(m_corvane.start(m_x, m_home.path(), {},
                                {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.*.debug=true")}}));
        QVERIFY2(m_corvane.waitForShortcuts(), m_corvane.log().constData());
        // The prepared panels are parked a moment after start.
        QTest::qWait(1500);
        QVERIFY2(windowsOnScreen().isEmpty(), qPrintable(windowsOnScreen().join(QLatin1Char('\n'))));
    }

    void cleanupTestCase()
    {
        m_corvane.stop();
        XDesktopSession::stopProcess(m_sample);
    }

    void cleanup() { m_corvane.showLogIfFailed(); }

    void nothingIsLeftOnScreen()
    {
        for (int round = 0; round < kRounds; ++round) {
            const auto where = [&] {
                return QStringLiteral("round %1: %2")
                    .arg(round)
                    .arg(windowsOnScreen().join(QLatin1Char('\n')))
                    .toLocal8Bit();
            };
            QVERIFY2(selectAndClose(m_sentence, "Screenshot text recognized"), where().constData());
            // At once, while the closed panel is being put back to wait.
            QVERIFY2(selectAndClose(QRect(200, 560, 300, 120), "No text recognized in the selected area"),
                     where().constData());
            QTest::qWait(round % 3 * 150);
            const QStringList shown = windowsOnScreen();
            if (!shown.isEmpty())
                m_x.screenshot(QStringLiteral("screenshot-windows-left.png"));
            QVERIFY2(shown.isEmpty(),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(shown.join(QLatin1Char('\n')))));
        }
        // Once the panels have been put back to wait, still nothing.
        QTest::qWait(1500);
        QVERIFY2(windowsOnScreen().isEmpty(), qPrintable(windowsOnScreen().join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestScreenshotWindows)
#include "tst_screenshotwindows.moc"
