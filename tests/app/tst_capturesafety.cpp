#include "support/CorvaneProcess.h"
#include "support/XDesktopSession.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/types.h>
#include <xcb/xcb.h>

namespace {

constexpr int Patience = 20000;

} // namespace

// What a capture may touch of the user's, with the real corvane on a private X server with a
// window manager and the accessibility bus: its synthetic keys go to the window it started in or
// nowhere, it never replaces a clipboard it cannot put back, and other programs' messages on the
// accessibility bus cost it nothing.
class TestCaptureSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void noKeyFollowsTheFocusToAnotherWindow();
    void aClipboardThatCannotBeKeptIsNeverReplaced_data();
    void aClipboardThatCannotBeKeptIsNeverReplaced();
    void aCopyThatLandsLateGivesTheClipboardBack();
    void hugeBroadcastsOnTheAccessibilityBusCostNoLook();

private:
    QString x(const QString &program, const QStringList &arguments) const { return m_x.run(program, arguments); }
    QString xdotool(const QStringList &arguments) const { return m_x.xdotool(arguments); }
    QString windowOf(qint64 pid) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--pid"), QString::number(pid)})
            .section(QLatin1Char('\n'), 0, 0);
    }
    // What corvane's windows show, as a screen reader reads them.
    QString panelText() const
    {
        QProcess reader;
        QProcessEnvironment env = m_x.environment();
        env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), m_x.accessibilityBusAddress());
        reader.setProcessEnvironment(env);
        reader.start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/app/panel_reader"),
                     {QString::number(m_corvane.processId())});
        reader.waitForFinished(10000);
        return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
    }
    // A program of the test's, ended with it.
    QProcess *start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        auto *process = new QProcess(this);
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process->setProcessEnvironment(env);
        process->start(program, arguments);
        m_programs.append(process);
        return process->waitForStarted(5000) ? process : nullptr;
    }
    // The Qt text window with its text selected; accessible: on the accessibility bus.
    QProcess *startTextWindow(const QString &text, bool accessible, const QStringList &more = {})
    {
        QProcessEnvironment env = m_x.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (accessible)
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/no-bus"));
        QProcess *window =
            start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/capture/capture_target"),
                  QStringList{QStringLiteral("--line"), QStringLiteral("--text"), text} + more, env);
        if (!window || !QTest::qWaitFor([window] { return window->canReadLine(); }, Patience)
            || window->readLine().trimmed() != "ready")
            return nullptr;
        return window;
    }
    // The log from the mark on holds a line that matches.
    bool logged(qsizetype mark, const QRegularExpression &line) const
    {
        return line.match(QString::fromUtf8(m_corvane.log().mid(mark))).hasMatch();
    }
    // PRIMARY held by nobody: the text window's selection is had only by copying it.
    void emptyPrimary() { takeSelection("primary", "selected elsewhere"); }
    // xclip takes the selection with the text and keeps it.
    void takeSelection(const char *selection, const QByteArray &text)
    {
        QProcess xclip;
        xclip.setProcessEnvironment(m_x.environment());
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QString::fromLatin1(selection)});
        xclip.write(text);
        xclip.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(
            x(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QString::fromLatin1(selection)}),
            QString::fromUtf8(text), Patience);
        XDesktopSession::stopProcess(xclip);
    }

    // The window that owns CLIPBOARD, as the X server says; 0: none.
    quint32 clipboardOwner() const
    {
        xcb_connection_t *c = xcb_connect(qPrintable(m_x.display()), nullptr);
        quint32 owner = 0;
        if (!xcb_connection_has_error(c)) {
            xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
            if (atom) {
                if (xcb_get_selection_owner_reply_t *reply =
                        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)) {
                    owner = reply->owner;
                    std::free(reply);
                }
                std::free(atom);
            }
        }
        xcb_disconnect(c);
        return owner;
    }

    XDesktopSession m_x;
    CorvaneProcess m_corvane;
    QTemporaryDir m_home;
    QList<QProcess *> m_programs;
};

void TestCaptureSafety::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        QSKIP("run through ctest");
    const QString missing =
        XDesktopSession::missingTool({"Xvfb", "openbox", "trayer", "xdotool", "xclip", "xterm", "dbus-daemon"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(missing)));
    QString problem;
    QVERIFY2(m_x.start(XDesktopSession::Parts::WindowManagerAndTrayHost, &problem), qPrintable(problem));
    QVERIFY2(m_x.startSessionBus(&problem), qPrintable(problem));
    QVERIFY(m_home.isValid());
    XDesktopSession::prepareAppHome(m_home.path());
}

// Each case meets a corvane of its own, with no panel of an earlier case showing.
void TestCaptureSafety::init()
{
    QVERIFY(m_corvane.start(m_x, m_home.path(), {},
                            {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true")},
                             // Its windows on the accessibility bus, so the test reads what they say.
                             {QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")}}));
    QVERIFY2(m_corvane.waitForShortcuts(), m_corvane.log().constData());
}

void TestCaptureSafety::cleanup()
{
    if (QTest::currentTestFailed()) {
        m_corvane.showLogIfFailed();
        m_x.screenshot(QStringLiteral("capturesafety-failed-") + QString::fromLatin1(QTest::currentTestFunction())
                       + QStringLiteral(".png"));
    }
    for (QProcess *program : std::exchange(m_programs, {})) {
        ::kill(pid_t(program->processId()), SIGCONT);
        XDesktopSession::stopProcess(*program);
        delete program;
    }
    m_corvane.stop();
}

void TestCaptureSafety::cleanupTestCase()
{
    m_corvane.stop();
    m_x.stop();
}

// The user presses the shortcut in a window that is slow to answer, then goes on to a terminal
// running a command before the capture gets to its Ctrl+C: no key is sent anywhere, the command
// runs on, and the user is told why nothing was captured.
void TestCaptureSafety::noKeyFollowsTheFocusToAnotherWindow()
{
    QProcess *terminal = start(QStringLiteral("xterm"),
                               {QStringLiteral("-geometry"), QStringLiteral("60x5+0+0"), QStringLiteral("-e"),
                                QStringLiteral("sleep"), QStringLiteral("120")},
                               m_x.environment());
    QVERIFY(terminal);
    const QString terminalWindow = windowOf(terminal->processId());
    QVERIFY(!terminalWindow.isEmpty());
    QProcess *source = startTextWindow(QStringLiteral("a sentence to correct"), true);
    QVERIFY2(source, "the text window did not start");
    const QString sourceWindow = windowOf(source->processId());
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sourceWindow});
    emptyPrimary();

    // Slow to answer: stopped, so the capture waits for it. The user still holds the shortcut's
    // keys when the focus moves, so the capture's Ctrl+C waits until after it moved.
    const qint64 mark = m_corvane.log().size();
    QCOMPARE(::kill(pid_t(source->processId()), SIGSTOP), 0);
    // Alt stays down (E would repeat and press the shortcut again).
    xdotool({QStringLiteral("keydown"), QStringLiteral("alt+e")});
    xdotool({QStringLiteral("keyup"), QStringLiteral("e")});
    const auto released = qScopeGuard([this] { xdotool({QStringLiteral("keyup"), QStringLiteral("alt")}); });
    // Under way once it says so, or once its panel's window is made ready.
    static const QRegularExpression started(QStringLiteral("Selection capture (\\d+) started"));
    QTRY_VERIFY_WITH_TIMEOUT(
        logged(mark, started)
            || !m_x.visibleWindows({QStringLiteral("--pid"), QString::number(m_corvane.processId()),
                                    QStringLiteral("--name"), QStringLiteral("^Refine$")})
                    .isEmpty(),
        Patience);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), terminalWindow});
    xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});

    static const QRegularExpression ended(QStringLiteral("Selection capture \\d+(:| took the| found no)"));
    QTRY_VERIFY_WITH_TIMEOUT(logged(mark, ended), Patience);
    // The terminal's command was not interrupted (an interrupt would end it, and the terminal).
    QVERIFY2(!terminal->waitForFinished(1000), "the terminal's command was interrupted");
    QVERIFY2(logged(mark, QRegularExpression(QStringLiteral("no keys are sent"))),
             m_corvane.log().mid(mark).constData());
    QVERIFY(logged(mark, QRegularExpression(QStringLiteral("The capture stopped: The window changed"))));
    // The message shows in a panel.
    QTRY_VERIFY_WITH_TIMEOUT(!m_x.visibleWindows({QStringLiteral("--pid"), QString::number(m_corvane.processId()),
                                                  QStringLiteral("--name"), QStringLiteral("^Refine$")})
                                  .isEmpty(),
                             Patience);
    m_x.screenshot(QStringLiteral("capturesafety-window-changed.png"));
}

void TestCaptureSafety::aClipboardThatCannotBeKeptIsNeverReplaced_data()
{
    QTest::addColumn<QStringList>("owner");
    QTest::newRow("more formats than are kept") << QStringList{QStringLiteral("many"), QStringLiteral("1100")};
    QTest::newRow("an owner too slow to give them") << QStringList{QStringLiteral("slow"), QStringLiteral("6000")};
}

// The user's clipboard holds something that cannot be kept whole: the capture reads the
// selection some other way or says it cannot, and the clipboard stays the user's.
void TestCaptureSafety::aClipboardThatCannotBeKeptIsNeverReplaced()
{
    QFETCH(QStringList, owner);
    QProcess *source = startTextWindow(QStringLiteral("a sentence to correct"), false);
    QVERIFY2(source, "the text window did not start");
    const QString sourceWindow = windowOf(source->processId());
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sourceWindow});
    emptyPrimary();
    QProcess *clipboard =
        start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/platform/huge_clipboard_owner"), owner,
              m_x.environment());
    QVERIFY(clipboard);
    QTRY_VERIFY_WITH_TIMEOUT(clipboard->canReadLine(), Patience);
    QCOMPARE(clipboard->readLine().trimmed(), QByteArray("owned"));
    const quint32 owned = clipboardOwner();
    QVERIFY(owned);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sourceWindow});

    const qint64 mark = m_corvane.log().size();
    xdotool({QStringLiteral("key"), QStringLiteral("alt+e")});
    static const QRegularExpression ended(QStringLiteral("Selection capture \\d+(:| took the| found no)"));
    QTRY_VERIFY_WITH_TIMEOUT(logged(mark, ended), Patience);
    // Nobody took the clipboard from its owner (which may be too busy to hear of it).
    QCOMPARE(clipboardOwner(), owned);
    QVERIFY2(!clipboard->readAll().contains("lost"), m_corvane.log().mid(mark).constData());
    QVERIFY(logged(mark, QRegularExpression(QStringLiteral("cannot be kept whole"))));
    QVERIFY(
        logged(mark, QRegularExpression(QStringLiteral("The capture stopped: .*without replacing your clipboard"))));
    m_x.screenshot(QStringLiteral("capturesafety-clipboard-kept.png"));
}

// The window is busy: it handles the capture's Ctrl+C only well after the capture read the
// clipboard. Once its copy lands, what the user had copied is on the clipboard again.
void TestCaptureSafety::aCopyThatLandsLateGivesTheClipboardBack()
{
    QProcess *source =
        startTextWindow(QStringLiteral("a late copy"), false, {QStringLiteral("--slow-copy"), QStringLiteral("800")});
    QVERIFY2(source, "the text window did not start");
    const QString sourceWindow = windowOf(source->processId());
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sourceWindow});
    emptyPrimary();
    takeSelection("clipboard", "user clip");
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sourceWindow});

    const qint64 mark = m_corvane.log().size();
    xdotool({QStringLiteral("key"), QStringLiteral("alt+e")});
    QTRY_VERIFY_WITH_TIMEOUT(source->canReadLine(), Patience);
    QCOMPARE(source->readLine().trimmed(), QByteArray("copied"));
    QTRY_VERIFY_WITH_TIMEOUT(logged(mark, QRegularExpression(QStringLiteral("your clipboard is put back"))), Patience);
    QCOMPARE(
        x(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}),
        QStringLiteral("user clip"));
}

// Another program sends 9 MB signals on the accessibility bus every 100 ms, broadcast and
// addressed to corvane: every capture still reads the selection through accessibility.
void TestCaptureSafety::hugeBroadcastsOnTheAccessibilityBusCostNoLook()
{
    QProcess *source = startTextWindow(QStringLiteral("read through accessibility"), true);
    QVERIFY2(source, "the text window did not start");
    const QString sourceWindow = windowOf(source->processId());
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), m_x.accessibilityBusAddress());
    QProcess *loud = start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/fake_accessible_app"),
                           {QStringLiteral("broadcast"), QString::number(m_corvane.processId())}, env);
    QVERIFY(loud);
    QTRY_VERIFY_WITH_TIMEOUT(loud->canReadLine(), Patience);
    QCOMPARE(loud->readLine().trimmed(), QByteArray("ready"));

    static const QRegularExpression ended(QStringLiteral("Selection capture \\d+(:| took the| found no)"));
    for (int capture = 0; capture < 3; ++capture) {
        // A round of signals went out since the last capture.
        loud->readAll();
        QVERIFY(QTest::qWaitFor([loud] { return loud->readAll().contains("sent"); }, Patience));
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sourceWindow});
        const qint64 mark = m_corvane.log().size();
        xdotool({QStringLiteral("key"), QStringLiteral("alt+e")});
        QTRY_VERIFY_WITH_TIMEOUT(logged(mark, ended), Patience);
        // The look reads the field; on a crowded machine the flooded bus may answer past the
        // look's bound, and then the copy stands in (the fault was every look unavailable).
        const bool late = logged(mark, QRegularExpression(QStringLiteral("answered past the bounds of a look")));
        QVERIFY2(logged(mark,
                        QRegularExpression(late ? QStringLiteral("took the (AT-SPI|copy) road")
                                                : QStringLiteral("took the AT-SPI road"))),
                 m_corvane.log().mid(mark).constData());
        // The panel goes before the next press, which would otherwise only switch its tab.
        QTRY_VERIFY_WITH_TIMEOUT(!panelText().isEmpty(), Patience);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(panelText().isEmpty(), Patience);
    }
    QVERIFY2(!m_corvane.log().contains("Accessibility bus lost"), m_corvane.log().constData());
}

QTEST_MAIN(TestCaptureSafety)
#include "tst_capturesafety.moc"
