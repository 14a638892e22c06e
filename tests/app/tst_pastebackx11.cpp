#include "app/actions/ResultPanelPresenter.h"
#include "app/actions/TextActions.h"
#include "app/capture/SelectionCapture.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/UnifiedPanelState.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <sys/prctl.h>

namespace {

// A panel that behaves on X11 as the real one does where it matters here: a window that
// takes the keyboard focus while it shows.
class FocusTakingPanel : public ResultPanelPresenter
{
    Q_OBJECT
public:
    FocusTakingPanel()
    {
        window.setWindowTitle(QStringLiteral("panel stand-in"));
        window.resize(300, 150);
    }
    void setAnchor(const QRectF &, bool) override { }
    UnifiedPanelState *showPanel(PanelTab tab, const QString &originalText, bool canReplace, bool, bool) override
    {
        state = new UnifiedPanelState(this);
        state->grammarState()->reset(originalText, canReplace);
        state->translationState()->reset(originalText, canReplace);
        state->setSelectedTab(tab);
        window.show();
        window.raise();
        window.activateWindow();
        Q_EMIT visibilityChanged(true);
        return state;
    }
    void showError(const QString &) override { }
    void dismiss() override
    {
        window.hide();
        Q_EMIT visibilityChanged(false);
    }
    UnifiedPanelState *panelState() const override { return state; }
    bool isVisible() const override { return window.isVisible(); }

    QWidget window;
    QPointer<UnifiedPanelState> state;
};

} // namespace

// Replace, end to end on a real X server with a window manager: the selection of another
// program's window is captured by copy, a panel takes the focus, and the replacement is pasted
// into the program's window, which is made active again first.
class TestPasteBackX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void replaceGoesBackIntoTheSourceWindow();
    void noPasteIntoAWindowThatTookTheFocus();

private:
    static bool focusIsIn(const ActiveWindow &windows, qint64 processId);
    // The desktop's capture pieces, handed over as the application does.
    static CaptureBackends captureBackends(LinuxPlatform &desktop)
    {
        CaptureBackends backends;
        backends.accessibility = desktop.accessibility.release();
        backends.activeWindow = desktop.activeWindow.release();
        backends.clipboard = desktop.clipboard.release();
        backends.primarySelection = desktop.primarySelection.release();
        backends.syntheticKeys = desktop.syntheticKeys.release();
        return backends;
    }
    static QString run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    static bool windowManagerRuns()
    {
        return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(QLatin1String("window id"));
    }

    QProcess m_windowManager;
    QProcess m_target;
};

void TestPasteBackX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (run under xvfb-run)");
    for (const char *tool : {"openbox", "xdotool", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool))));
    }
    // No accessibility bus: the selection is read by copy.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "");
    if (!windowManagerRuns()) {
        m_windowManager.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(m_windowManager.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(windowManagerRuns(), 15000);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_target.setProcessEnvironment(env);
    m_target.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_target.start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/capture/capture_target"),
                   {QStringLiteral("--text"), QStringLiteral("Teh sentense is here.")});
    QTRY_VERIFY_WITH_TIMEOUT(m_target.canReadLine(), 15000);
    QCOMPARE(m_target.readLine().trimmed(), QByteArray("ready"));
}

bool TestPasteBackX11::focusIsIn(const ActiveWindow &windows, qint64 processId)
{
    const std::optional<KeyTarget> target = windows.keyTarget();
    return target && target->focusOwner && target->focusOwner->processId == processId;
}

void TestPasteBackX11::cleanupTestCase()
{
    for (QProcess *process : {&m_target, &m_windowManager}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
    }
}

void TestPasteBackX11::replaceGoesBackIntoTheSourceWindow()
{
    ScriptedHttpPeer peer; // the request itself does not matter here
    qputenv("CORVANE_BACKEND_URL", peer.baseUrl().toLatin1());
    LinuxPlatform desktop = LinuxPlatform::forCapture();
    const CaptureBackends backends = captureBackends(desktop);
    SelectionCapture capture(backends);
    FocusTakingPanel panel;
    TextActions actions(&capture, &panel);

    const auto source = capture.activeWindow();
    QVERIFY(source);
    QCOMPARE(source->processId, m_target.processId());
    // The window manager names the window active before the input focus reaches it: a capture
    // started in between sees the focus move and sends nothing.
    QTRY_VERIFY_WITH_TIMEOUT(focusIsIn(*backends.activeWindow, m_target.processId()), 10000);

    actions.captureFromShortcut(PanelTab::Grammar);
    QTRY_VERIFY_WITH_TIMEOUT(panel.state, 10000);
    QCOMPARE(actions.lastCapturedText(), QStringLiteral("Teh sentense is here."));
    // The panel has the focus now, as the real one does.
    QTRY_VERIFY_WITH_TIMEOUT(panel.window.isActiveWindow(), 10000);

    QSignalSpy pasted(&capture, &SelectionCapture::replacementPasted);
    panel.state->requestReplace(QStringLiteral("The sentence is here."));
    QVERIFY(!panel.window.isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(pasted.size(), 1, 10000);
    QVERIFY(pasted.first().first().toBool());
    QTRY_COMPARE_WITH_TIMEOUT(capture.activeWindow()->id, source->id, 10000);

    // Read the window's text back: select all of it there and capture it.
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
    QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
    capture.captureSelectedText();
    QTRY_COMPARE_WITH_TIMEOUT(captured.size(), 1, 10000);
    QCOMPARE(captured.first().at(1).toString(), QStringLiteral("The sentence is here."));
}

// The user moved on to another window before the paste: no key goes there, the replacement
// waits on the clipboard and the user is told.
void TestPasteBackX11::noPasteIntoAWindowThatTookTheFocus()
{
    // Another text window, which says each change of its text.
    QProcess other;
    other.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    other.setProcessEnvironment(m_target.processEnvironment());
    other.start(
        qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/capture/capture_target"),
        {QStringLiteral("--line"), QStringLiteral("--echo"), QStringLiteral("--text"), QStringLiteral("other")});
    const auto ended = qScopeGuard([&other] {
        other.kill();
        other.waitForFinished(5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 15000);
    QCOMPARE(other.readLine().trimmed(), QByteArray("ready"));
    const auto windowOf = [](qint64 pid) {
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(pid)})
            .section(QLatin1Char('\n'), 0, 0);
    };
    const QString otherWindow = windowOf(other.processId());
    const QString sourceWindow = windowOf(m_target.processId());
    QVERIFY(!otherWindow.isEmpty() && !sourceWindow.isEmpty());
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), sourceWindow});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});

    LinuxPlatform desktop = LinuxPlatform::forCapture();
    const CaptureBackends backends = captureBackends(desktop);
    SelectionCapture capture(backends);
    FocusTakingPanel panel;
    TextActions actions(&capture, &panel);
    QTRY_VERIFY_WITH_TIMEOUT(focusIsIn(*backends.activeWindow, m_target.processId()), 10000);
    actions.captureFromShortcut(PanelTab::Grammar);
    QTRY_VERIFY_WITH_TIMEOUT(panel.state, 10000);
    const QString captured = actions.lastCapturedText();
    QVERIFY(!captured.isEmpty());

    QSignalSpy pasted(&capture, &SelectionCapture::replacementPasted);
    panel.state->requestReplace(QStringLiteral("Not for another window."));
    // Asked after the source window was asked to become active again: the other one ends up active.
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), otherWindow});
    QTRY_COMPARE_WITH_TIMEOUT(pasted.size(), 1, 10000);
    QCOMPARE(pasted.first().first().toBool(), false);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Not for another window."));
    QVERIFY2(!other.readAll().contains("text "), "the other window's text changed");

    // The source window's text is as it was.
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), sourceWindow});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
    QSignalSpy again(&capture, &SelectionCapture::selectionCaptured);
    capture.captureSelectedText();
    QTRY_COMPARE_WITH_TIMEOUT(again.size(), 1, 10000);
    QCOMPARE(again.first().at(1).toString(), captured);
}

QTEST_MAIN(TestPasteBackX11)
#include "tst_pastebackx11.moc"
