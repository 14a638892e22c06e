#include "app/capture/SelectionCapture.h"
#include "platform/Unavailable.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11Selection.h"
#include "platform/x11/X11SyntheticKeys.h"
#include "support/CaptureFakes.h"
#include "support/SelectionReads.h"
#include "support/SessionBus.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int Patience = 10000;
// The main loop not turning for this long is a freeze, whatever the machine's load.
constexpr qint64 FreezeMs = 3000;
const QString MultiLine = QStringLiteral("Great launch\n#release\ntoday");
const QString Cleaned = QStringLiteral("Great launch #release today");

} // namespace

// Real X clients under the test's X server: a Qt text window and xterm. The session bus and the
// accessibility bus are the test's own.
class TestCaptureX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void accessibilityReadsTheSelectionAndReplaceWritesIt();
    void caretInAFieldTakesAndReplacesTheWholeField();
    void aTripleClickedLineIsReplacedWithItsLineEnd();
    void focusMovedWithinTheWindowIsFollowed_data();
    void focusMovedWithinTheWindowIsFollowed();
    void changedSelectionIsReadAsItIsNow_data();
    void changedSelectionIsReadAsItIsNow();
    void eventsAreRegisteredAgainWhenTheRegistryRestarts();
    void aLostAccessibilityBusIsFoundAgain();
    void copyRoadWithoutAccessibilityRestoresTheClipboard();
    void aCopyThatLandsLateIsUndone_data();
    void aCopyThatLandsLateIsUndone();
    void chordsWaitUntilHeldKeysAreReleased();
    void terminalSelectionComesFromPrimaryWithoutKeys();
    void programKindsNeverFreezeTheCapture_data();
    void programKindsNeverFreezeTheCapture();

private:
    enum class Kind { Gtk, Qt, Terminal };
    // Another program with a line of text selected: the process, its window and where the text
    // it ends up with is read back (a saved file, or the lines a Qt window echoes).
    struct Program
    {
        QProcess *process = nullptr;
        QString window;
        QString file;
    };
    Program startProgram(Kind kind, const QString &text);
    QString windowOf(qint64 pid);
    bool answers(Accessibility &accessibility, qint64 pid);

    QProcess *startTarget(const QStringList &args);
    qint64 startExposedTarget(const QStringList &args, Accessibility &accessibility);
    FocusedElementSnapshot lookAt(Accessibility &accessibility, qint64 pid);
    QString fieldText(Accessibility &accessibility, qint64 pid);
    // What dbus-send prints of a call on the bus at address (the bus daemon's, unless given).
    static QString busCall(const QString &address, const QStringList &call,
                           const QString &destination = QStringLiteral("org.freedesktop.DBus"));
    static qint64 processOnBus(const QString &address, const QString &name);
    CaptureBackends realBackends(Accessibility *accessibility, SyntheticKeys *keys = nullptr);

    std::shared_ptr<X11CaptureDisplay> m_display;
    SessionBus m_bus;
    QString m_noAccessibilityReason;
    QList<QProcess *> m_clients;
    QTemporaryDir m_files;
};

void TestCaptureX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (run under xvfb-run)");
    m_display = X11CaptureDisplay::open();
    QVERIFY(m_display);
    QVERIFY2(m_display->hasXTest(), "the X server has no XTEST");

    // A private session bus; the accessibility bus is started on it by D-Bus activation.
    if (!m_bus.start(&m_noAccessibilityReason))
        return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    if (!m_bus.startAccessibilityBus(&m_noAccessibilityReason))
        return;
    // Pin libatspi to this bus rather than whatever an X root property names.
    qputenv("AT_SPI_BUS_ADDRESS", m_bus.accessibilityAddress().toUtf8());
}

void TestCaptureX11::cleanupTestCase()
{
    m_bus.stop();
}

void TestCaptureX11::cleanup()
{
    for (QProcess *client : std::exchange(m_clients, {})) {
        client->kill();
        client->waitForFinished(3000);
        delete client;
    }
}

QProcess *TestCaptureX11::startTarget(const QStringList &args)
{
    auto *process = new QProcess;
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_clients.append(process);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // Qt 6.4 connects to a bus named this way but then never registers its windows on it.
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/capture/capture_target"), args);
    if (!process->waitForStarted(5000))
        return nullptr;
    while (!process->canReadLine()) {
        if (!process->waitForReadyRead(Patience))
            return nullptr;
    }
    if (process->readLine().trimmed() != "ready")
        return nullptr;
    return process;
}

// The window registers on the accessibility bus on its own time: its process id once it shows
// a focused element there, 0 when it does not come up.
qint64 TestCaptureX11::startExposedTarget(const QStringList &args, Accessibility &accessibility)
{
    QProcess *target = startTarget(args);
    if (!target)
        return 0;
    QDeadlineTimer deadline(Patience);
    while (!deadline.hasExpired()) {
        if (lookAt(accessibility, target->processId()).hasElement())
            return target->processId();
        QTest::qWait(50);
    }
    return 0;
}

FocusedElementSnapshot TestCaptureX11::lookAt(Accessibility &accessibility, qint64 pid)
{
    QSignalSpy ready(&accessibility, &Accessibility::focusedElementReady);
    accessibility.requestFocusedElement(-1, pid);
    if (!ready.wait(Patience))
        return {};
    const auto s = ready.last().at(1).value<FocusedElementSnapshot>();
    return s;
}

// Each field's text is selected when it takes the focus; its whole text is read only without.
QString TestCaptureX11::fieldText(Accessibility &accessibility, qint64 pid)
{
    const FocusedElementSnapshot s = lookAt(accessibility, pid);
    return s.selectedText && !s.selectedText->isEmpty() ? *s.selectedText : s.value.value_or(QString());
}

QString TestCaptureX11::busCall(const QString &address, const QStringList &call, const QString &destination)
{
    QProcess send;
    const QString path = destination == QLatin1String("org.freedesktop.DBus")
        ? QStringLiteral("/org/freedesktop/DBus")
        : QStringLiteral("/org/a11y/atspi/registry");
    send.start(QStringLiteral("dbus-send"),
               QStringList{QStringLiteral("--bus=") + address, QStringLiteral("--dest=") + destination,
                           QStringLiteral("--print-reply=literal"), path}
                   + call);
    if (!send.waitForFinished(Patience) || send.exitCode() != 0)
        return QString();
    return QString::fromUtf8(send.readAllStandardOutput()).simplified();
}

qint64 TestCaptureX11::processOnBus(const QString &address, const QString &name)
{
    const QString answer = busCall(
        address, {QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"), QStringLiteral("string:") + name});
    return answer.section(QLatin1Char(' '), -1).toLongLong();
}

CaptureBackends TestCaptureX11::realBackends(Accessibility *accessibility, SyntheticKeys *keys)
{
    return CaptureBackends{accessibility, new X11ActiveWindow(m_display), new X11Clipboard, new X11Selection,
                           keys ? keys : new X11SyntheticKeys(m_display)};
}

void TestCaptureX11::accessibilityReadsTheSelectionAndReplaceWritesIt()
{
    if (!m_noAccessibilityReason.isEmpty())
        QSKIP(qPrintable(m_noAccessibilityReason));
    auto *accessibility = new AtspiAccessibility;
    SelectionCapture capture(realBackends(accessibility));
    const qint64 pid = startExposedTarget({QStringLiteral("--text"), MultiLine}, *accessibility);
    QVERIFY2(pid, "the text window did not come up on the accessibility bus");
    // As at start-up: the looks that follow see the same as without it.
    capture.prepare();

    // The selection's bounds, flipped to bottom-left: inside the window at (500, 300) of the
    // 800 pixel high screen.
    QSignalSpy bounds(&capture, &SelectionCapture::selectionBoundsReady);
    capture.requestSelectionBounds();
    QVERIFY(bounds.wait(Patience));
    QVERIFY(bounds[0][2].toBool());
    const QRectF rect = bounds[0][1].toRectF();
    const qreal screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    QVERIFY2(
        QRectF(500, screenHeight - 500, 400, 200).contains(rect),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())));

    QGuiApplication::clipboard()->setText(QStringLiteral("user clip"));
    QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::changed);
    capture.captureSelectedText();
    QVERIFY(captured.wait(Patience));
    QCOMPARE(captured[0][1].toString(), Cleaned);
    QCOMPARE(captured[0][2].toBool(), true);
    QCOMPARE(capture.lastCaptureWasFullValue(), false);
    QVERIFY2(clipboardChanged.isEmpty(), "the accessibility road must not touch the clipboard");

    QSignalSpy pasted(&capture, &SelectionCapture::replacementPasted);
    capture.pasteReplacement(QStringLiteral("Corrected text."));
    QVERIFY(pasted.wait(Patience));
    QTRY_COMPARE_WITH_TIMEOUT(lookAt(*accessibility, pid).value.value_or(QString()), QStringLiteral("Corrected text."),
                              Patience);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Corrected text."));
}

void TestCaptureX11::caretInAFieldTakesAndReplacesTheWholeField()
{
    if (!m_noAccessibilityReason.isEmpty())
        QSKIP(qPrintable(m_noAccessibilityReason));
    auto *accessibility = new AtspiAccessibility;
    SelectionCapture capture(realBackends(accessibility));
    const qint64 pid = startExposedTarget({QStringLiteral("--line"), QStringLiteral("--caret"),
                                           QStringLiteral("--text"), QStringLiteral("a field with a caret")},
                                          *accessibility);
    QVERIFY2(pid, "the text window did not come up on the accessibility bus");

    QGuiApplication::clipboard()->setText(QStringLiteral("user clip"));
    QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
    capture.captureSelectedText();
    QTRY_COMPARE_WITH_TIMEOUT(captured.size(), 1, Patience);
    QCOMPARE(captured[0][1].toString(), QStringLiteral("a field with a caret"));
    QCOMPARE(captured[0][2].toBool(), true);
    QCOMPARE(capture.lastCaptureWasFullValue(), true);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("user clip"));

    // The paste-back selects the whole field first.
    QSignalSpy pasted(&capture, &SelectionCapture::replacementPasted);
    capture.pasteReplacement(QStringLiteral("A field with a caret."));
    QVERIFY(pasted.wait(Patience));
    QTRY_COMPARE_WITH_TIMEOUT(lookAt(*accessibility, pid).value.value_or(QString()),
                              QStringLiteral("A field with a caret."), Patience);
}

// Qt selects a triple-clicked line with its line end: the correction put back keeps it, so the
// next line stays where it was.
void TestCaptureX11::aTripleClickedLineIsReplacedWithItsLineEnd()
{
    if (!m_noAccessibilityReason.isEmpty())
        QSKIP(qPrintable(m_noAccessibilityReason));
    auto *accessibility = new AtspiAccessibility;
    SelectionCapture capture(realBackends(accessibility));
    const qint64 pid =
        startExposedTarget({QStringLiteral("--text"), QStringLiteral("frist line\nsecond line")}, *accessibility);
    QVERIFY2(pid, "the text window did not come up on the accessibility bus");
    const QString window = windowOf(pid);
    QVERIFY(!window.isEmpty());
    const auto tripleClicked = [&] {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("40"),
                           QStringLiteral("18"), QStringLiteral("click"), QStringLiteral("--repeat"),
                           QStringLiteral("3"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
        const QString selected = lookAt(*accessibility, pid).selectedText.value_or(QString());
        return selected.startsWith(QLatin1String("frist line")) && selected.size() == 11;
    };
    QTRY_VERIFY_WITH_TIMEOUT(tripleClicked(), Patience);

    QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
    capture.captureSelectedText();
    QVERIFY(captured.wait(Patience));
    QCOMPARE(captured[0][1].toString().trimmed(), QStringLiteral("frist line"));
    QCOMPARE(captured[0][2].toBool(), true);

    QSignalSpy pasted(&capture, &SelectionCapture::replacementPasted);
    capture.pasteReplacement(QStringLiteral("First line."));
    QVERIFY(pasted.wait(Patience));
    QTRY_COMPARE_WITH_TIMEOUT(lookAt(*accessibility, pid).value.value_or(QString()),
                              QStringLiteral("First line.\nsecond line"), Patience);
}

void TestCaptureX11::focusMovedWithinTheWindowIsFollowed_data()
{
    QTest::addColumn<int>("labelsBetween");
    QTest::newRow("next to each other") << 0;
    // More elements than a search through the window looks at: only the focus event finds the field.
    QTest::newRow("far apart") << 450;
}

// The focus moved to another field of the same window (Tab, then back with Shift+Tab): each look
// reads the field that has it now, not one an earlier look saw focused.
void TestCaptureX11::focusMovedWithinTheWindowIsFollowed()
{
    QFETCH(int, labelsBetween);
    if (!m_noAccessibilityReason.isEmpty())
        QSKIP(qPrintable(m_noAccessibilityReason));
    AtspiAccessibility accessibility;
    const qint64 pid = startExposedTarget(
        {QStringLiteral("--line"), QStringLiteral("--text"), QStringLiteral("first field"), QStringLiteral("--filler"),
         QString::number(labelsBetween), QStringLiteral("--second"), QStringLiteral("second field")},
        accessibility);
    QVERIFY2(pid, "the text window did not come up on the accessibility bus");
    QCOMPARE(fieldText(accessibility, pid), QStringLiteral("first field"));
    for (const auto &[key, field] : {std::pair{"Tab", "second field"}, std::pair{"shift+Tab", "first field"}}) {
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(key)}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(fieldText(accessibility, pid), QLatin1String(field), Patience);
    }
}

// A registry that restarts knows of no events: they are registered with the new one, and the
// focus is followed again where only its events find the field.
void TestCaptureX11::eventsAreRegisteredAgainWhenTheRegistryRestarts()
{
    if (!m_noAccessibilityReason.isEmpty())
        QSKIP(qPrintable(m_noAccessibilityReason));
    AtspiAccessibility accessibility;
    const qint64 pid = startExposedTarget(
        {QStringLiteral("--line"), QStringLiteral("--text"), QStringLiteral("first field"), QStringLiteral("--filler"),
         QStringLiteral("450"), QStringLiteral("--second"), QStringLiteral("second field")},
        accessibility);
    QVERIFY2(pid, "the text window did not come up on the accessibility bus");
    QCOMPARE(fieldText(accessibility, pid), QStringLiteral("first field"));

    const QString bus = m_bus.accessibilityAddress();
    const QString registryName = QStringLiteral("org.a11y.atspi.Registry");
    const auto owner = [&] {
        return busCall(bus,
                       {QStringLiteral("org.freedesktop.DBus.GetNameOwner"), QStringLiteral("string:") + registryName});
    };
    const QString before = owner();
    const qint64 registry = processOnBus(bus, registryName);
    QVERIFY2(registry > 0, qPrintable(before));
    QCOMPARE(::kill(pid_t(registry), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!owner().isEmpty() && owner() != before, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(busCall(bus, {QStringLiteral("org.a11y.atspi.Registry.GetRegisteredEvents")}, registryName)
                                 .contains(QLatin1String("Object:StateChanged:Focused"), Qt::CaseInsensitive),
                             Patience);

    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Tab")}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(fieldText(accessibility, pid), QStringLiteral("second field"), Patience);
}

// The accessibility bus went away and a new one started (its launcher restarted): the next looks
// reach the applications on the new one.
void TestCaptureX11::aLostAccessibilityBusIsFoundAgain()
{
    if (!m_noAccessibilityReason.isEmpty())
        QSKIP(qPrintable(m_noAccessibilityReason));
    AtspiAccessibility accessibility;
    const qint64 before = startExposedTarget(
        {QStringLiteral("--line"), QStringLiteral("--text"), QStringLiteral("on the first bus")}, accessibility);
    QVERIFY2(before, "the text window did not come up on the accessibility bus");
    QCOMPARE(fieldText(accessibility, before), QStringLiteral("on the first bus"));

    const QString oldBus = m_bus.accessibilityAddress();
    const qint64 daemon = processOnBus(oldBus, QStringLiteral("org.freedesktop.DBus"));
    const qint64 launcher = processOnBus(m_bus.address(), QStringLiteral("org.a11y.Bus"));
    QVERIFY(daemon > 0 && launcher > 0);
    ::kill(pid_t(launcher), SIGTERM);
    ::kill(pid_t(daemon), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(daemon), 0) != 0, Patience);
    // The session bus starts another; whoever asks next is told its address.
    QVERIFY2(m_bus.startAccessibilityBus(&m_noAccessibilityReason), qPrintable(m_noAccessibilityReason));
    QVERIFY(m_bus.accessibilityAddress() != oldBus);
    qputenv("AT_SPI_BUS_ADDRESS", m_bus.accessibilityAddress().toUtf8());

    const qint64 after = startExposedTarget(
        {QStringLiteral("--line"), QStringLiteral("--text"), QStringLiteral("on the new bus")}, accessibility);
    QVERIFY2(after, "the look did not reach the new accessibility bus");
    QCOMPARE(fieldText(accessibility, after), QStringLiteral("on the new bus"));
}

void TestCaptureX11::changedSelectionIsReadAsItIsNow_data()
{
    QTest::addColumn<int>("pauseMs");
    // Looked at before the application's word of the change is read, and after.
    QTest::newRow("at once") << 0;
    QTest::newRow("once it settles") << 300;
}

// A look asks for the selection it last knew of alongside the new one: whichever it was, the text
// and the bounds are those of the selection as it is now.
void TestCaptureX11::changedSelectionIsReadAsItIsNow()
{
    QFETCH(int, pauseMs);
    if (!m_noAccessibilityReason.isEmpty())
        QSKIP(qPrintable(m_noAccessibilityReason));
    AtspiAccessibility accessibility;
    const qint64 pid = startExposedTarget(
        {QStringLiteral("--line"), QStringLiteral("--text"), QStringLiteral("one two three four")}, accessibility);
    QVERIFY2(pid, "the text window did not come up on the accessibility bus");
    const FocusedElementSnapshot all = lookAt(accessibility, pid);
    QCOMPARE(all.selectedText.value_or(QString()), QStringLiteral("one two three four"));
    QVERIFY(all.selectionExtents);
    const auto key = [](const QStringList &keys) {
        return QProcess::execute(QStringLiteral("xdotool"),
                                 QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + keys);
    };

    // Two characters fewer: the bounds end earlier (Qt's bounds take in the character after the
    // range too).
    QCOMPARE(key({QStringLiteral("shift+Left"), QStringLiteral("shift+Left")}), 0);
    QTest::qWait(pauseMs);
    FocusedElementSnapshot shorter = lookAt(accessibility, pid);
    QCOMPARE(shorter.selectedText.value_or(QString()), QStringLiteral("one two three fo"));
    QCOMPARE(shorter.selectedRange, (AccessibleTextRange{0, 16}));
    QVERIFY(shorter.selectionExtents);
    QCOMPARE(shorter.selectionExtents->left(), all.selectionExtents->left());
    QVERIFY2(shorter.selectionExtents->width() < all.selectionExtents->width(),
             qPrintable(QStringLiteral("%1 is not narrower than %2")
                            .arg(shorter.selectionExtents->width())
                            .arg(all.selectionExtents->width())));

    // The same offsets as before over new text: the new text.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("ONE TWO THREE FO")}),
             0);
    QCOMPARE(key({QStringLiteral("shift+Home")}), 0);
    QTest::qWait(pauseMs);
    const FocusedElementSnapshot retyped = lookAt(accessibility, pid);
    QCOMPARE(retyped.selectedText.value_or(QString()), QStringLiteral("ONE TWO THREE FO"));
    QCOMPARE(retyped.selectedRange, (AccessibleTextRange{0, 16}));
    QVERIFY(retyped.selectionExtents);
    QCOMPARE(retyped.selectionExtents->left(), shorter.selectionExtents->left());
    // Capitals are wider: the bounds were measured again.
    QVERIFY(retyped.selectionExtents->width() > shorter.selectionExtents->width());

    // Nothing selected now: the caret and the whole text are read, also where the look still
    // expected the last selection it knew of.
    QCOMPARE(key({QStringLiteral("End")}), 0);
    QTest::qWait(pauseMs);
    const FocusedElementSnapshot none = lookAt(accessibility, pid);
    QCOMPARE(none.selectedText, std::optional<QString>(QString()));
    QCOMPARE(none.selectedRange, (AccessibleTextRange{18, 0}));
    QCOMPARE(none.value.value_or(QString()), QStringLiteral("ONE TWO THREE FOur"));
}

void TestCaptureX11::copyRoadWithoutAccessibilityRestoresTheClipboard()
{
    QProcess *target = startTarget({QStringLiteral("--text"), MultiLine});
    QVERIFY2(target, "the text window did not start");

    SelectionCapture capture(realBackends(new UnavailableAccessibility));
    {
        // Another program took PRIMARY and quit, so the window's selection is only had by copying.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary")});
        xclip.write("selected elsewhere");
        xclip.closeWriteChannel();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("selected elsewhere"));
        xclip.kill();
        xclip.waitForFinished();
    }
    {
        // The application the user copied from has quit: the copy still reads the new owner.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
        xclip.write("copied in an application that quit");
        xclip.closeWriteChannel();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied in an application that quit"));
        xclip.kill();
        xclip.waitForFinished();
        QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
        capture.captureSelectedText();
        QTRY_COMPARE_WITH_TIMEOUT(captured.size(), 1, Patience);
        QCOMPARE(captured[0][1].toString(), Cleaned);
    }
    // The user's own text is put back after the copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("user clip"));
    QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&capture, &SelectionCapture::captureFoundNothing);
    capture.captureSelectedText();
    QTRY_COMPARE_WITH_TIMEOUT(captured.size() + nothing.size(), 1, Patience);
    QCOMPARE(captured.size(), 1);
    QCOMPARE(captured[0][1].toString(), Cleaned);
    QCOMPARE(captured[0][2].toBool(), true);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("user clip"));
}

void TestCaptureX11::aCopyThatLandsLateIsUndone_data()
{
    QTest::addColumn<bool>("elsewhere"); // another program copies while the window's copy is still to come
    QTest::newRow("the window copies after the read") << false;
    QTest::newRow("another program copies meanwhile") << true;
}

// A busy window copies well after the capture read the clipboard: the user's clipboard is theirs
// again once its copy lands. What another program copies meanwhile is the user's and stays.
void TestCaptureX11::aCopyThatLandsLateIsUndone()
{
    QFETCH(bool, elsewhere);
    // Later than the read, well within the watch.
    const int copyAfterMs = SelectionCapture::CopyReadDelayMs + 600;
    QProcess *target =
        startTarget({QStringLiteral("--line"), QStringLiteral("--text"), QStringLiteral("a late copy"),
                     QStringLiteral("--slow-copy"), QString::number(elsewhere ? 60 * 1000 : copyAfterMs)});
    QVERIFY2(target, "the text window did not start");
    SelectionCapture capture(realBackends(new UnavailableAccessibility));
    const auto takeWith = [](const char *selection, const QByteArray &text) {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QString::fromLatin1(selection)});
        xclip.write(text);
        xclip.closeWriteChannel();
        xclip.waitForFinished();
    };
    // PRIMARY is another program's, so the window's selection is only had by copying.
    takeWith("primary", "selected elsewhere");
    QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("selected elsewhere"));
    QGuiApplication::clipboard()->setText(QStringLiteral("user clip"));

    QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&capture, &SelectionCapture::captureFoundNothing);
    QSignalSpy watchEnded(&capture, &SelectionCapture::lateCopyWatchEnded);
    capture.captureSelectedText();
    QTRY_COMPARE_WITH_TIMEOUT(captured.size() + nothing.size(), 1, Patience);
    QCOMPARE(nothing.size(), 1);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("user clip"));

    if (elsewhere) {
        takeWith("clipboard", "copied elsewhere");
        QTRY_COMPARE_WITH_TIMEOUT(watchEnded.size(), 1, Patience);
        QCOMPARE(watchEnded[0][1].toBool(), false);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied elsewhere"));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(target->canReadLine(), Patience);
    QCOMPARE(target->readLine().trimmed(), QByteArray("copied"));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("user clip"), Patience);
    QTRY_COMPARE_WITH_TIMEOUT(watchEnded.size(), 1, Patience);
    QCOMPARE(watchEnded[0][1].toBool(), true);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("user clip"));
}

void TestCaptureX11::chordsWaitUntilHeldKeysAreReleased()
{
    X11SyntheticKeys keys(m_display);
    const auto xdotool = [](const QString &action, const QString &key) {
        return QProcess::execute(QStringLiteral("xdotool"), {action, key});
    };
    const auto altDown = [&] {
        xcb_connection_t *c = m_display->connection();
        xcb_query_keymap_reply_t *keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, XK_Alt_L);
        const bool down = keymap && codes && (keymap->keys[codes[0] / 8] & (1 << (codes[0] % 8)));
        std::free(codes);
        xcb_key_symbols_free(symbols);
        std::free(keymap);
        return down;
    };
    QSignalSpy released(&keys, &SyntheticKeys::keysReleased);

    // The user lets go: the answer follows.
    QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("alt")), 0);
    keys.waitForKeysReleased(7);
    QTest::qWait(150);
    QVERIFY(released.isEmpty());
    QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("alt")), 0);
    QTRY_COMPARE(released.size(), 1);
    QCOMPARE(released[0][0].toInt(), 7);

    // A modifier held on and on is let go for the user, so Ctrl+C never becomes Ctrl+Alt+C.
    QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("alt")), 0);
    QVERIFY(altDown());
    keys.waitForKeysReleased(8);
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 2, X11SyntheticKeys::ReleaseWaitMs + 2000);
    QVERIFY(!altDown());
}

void TestCaptureX11::terminalSelectionComesFromPrimaryWithoutKeys()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        QSKIP("xterm is not installed");
    auto *xterm = new QProcess;
    xterm->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_clients.append(xterm);
    xterm->start(QStringLiteral("xterm"),
                 {QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"),
                  QStringLiteral("11"), QStringLiteral("-geometry"), QStringLiteral("60x5+0+0"), QStringLiteral("-e"),
                  QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hello-from-xterm; exec sleep 600")});
    QVERIFY(xterm->waitForStarted(5000));
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(xterm->processId())});
    QVERIFY(search.waitForFinished(Patience));
    const QString window = QString::fromLatin1(search.readAllStandardOutput()).split(u'\n').value(0).trimmed();
    QVERIFY2(!window.isEmpty(), "no xterm window");
    // Focus it and select its first line with a triple click, as a user would.
    QCOMPARE(
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}),
        0);

    auto *keys = new FakeSyntheticKeys;
    SelectionCapture capture(realBackends(new UnavailableAccessibility, keys));
    X11ActiveWindow active(m_display);
    X11Selection primary;
    const auto selected = [&] {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("20"),
                           QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("--repeat"),
                           QStringLiteral("3"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
        const auto info = active.activeWindow();
        return info && !readPrimary(primary, info->id).value_or(QString()).isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(selected(), Patience);
    QCOMPARE(active.activeWindow()->className, QStringLiteral("XTerm"));

    QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
    capture.captureSelectedText();
    QTRY_COMPARE_WITH_TIMEOUT(captured.size(), 1, Patience);
    QCOMPARE(captured[0][1].toString().trimmed(), QStringLiteral("hello-from-xterm"));
    QCOMPARE(captured[0][2].toBool(), false);
    QVERIFY(keys->posted.isEmpty());
    QVERIFY(keys->waiting.isEmpty());
}

QString TestCaptureX11::windowOf(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(pid)});
    if (!search.waitForFinished(Patience)) {
        search.kill();
        search.waitForFinished();
        return {};
    }
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n').value(0).trimmed();
}

// The look is answered, whatever it found.
bool TestCaptureX11::answers(Accessibility &accessibility, qint64 pid)
{
    QSignalSpy ready(&accessibility, &Accessibility::focusedElementReady);
    accessibility.requestFocusedElement(-1, pid);
    return ready.wait(Patience);
}

TestCaptureX11::Program TestCaptureX11::startProgram(Kind kind, const QString &text)
{
    static int count = 0;
    Program program;
    program.file = m_files.filePath(QStringLiteral("text-%1.txt").arg(++count));
    if (kind == Kind::Qt) {
        program.process =
            startTarget({QStringLiteral("--line"), QStringLiteral("--echo"), QStringLiteral("--text"), text});
        if (program.process)
            program.window = windowOf(program.process->processId());
        return program;
    }
    auto *process = new QProcess;
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_clients.append(process);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    if (kind == Kind::Gtk) {
        QFile file(program.file);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) != text.toUtf8().size())
            return program;
        file.close();
        // GTK's accessibility bridge on, as on GNOME and Xfce; settings kept in memory.
        env.remove(QStringLiteral("NO_AT_BRIDGE"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), program.file});
    } else {
        // The shell reads what is typed into the terminal, key by key, into the file.
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("xterm"),
                       {QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"),
                        QStringLiteral("11"), QStringLiteral("-geometry"), QStringLiteral("60x5+0+0"),
                        QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("stty -icanon -echo; printf '%s\\n' \"$0\"; exec cat > \"$1\""), text,
                        program.file});
    }
    if (!process->waitForStarted(5000))
        return program;
    program.process = process;
    program.window = windowOf(process->processId());
    if (program.window.isEmpty())
        return program;
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("windowfocus"), QStringLiteral("--sync"), program.window});
    if (kind == Kind::Gtk)
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    return program;
}

void TestCaptureX11::programKindsNeverFreezeTheCapture_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("programFirst");
    for (const auto &[name, kind] :
         {std::pair{"gtk", Kind::Gtk}, std::pair{"qt", Kind::Qt}, std::pair{"xterm", Kind::Terminal}}) {
        QTest::addRow("%s started before", name) << int(kind) << true;
        QTest::addRow("%s started after", name) << int(kind) << false;
    }
}

// A GTK program (its accessibility bridge opens a direct connection to whoever looks at it), a Qt
// program and a terminal, each started before or after the capture: the selection is read exactly,
// the correction lands in the program, a stopped program costs a timeout and its exit nothing,
// and the main loop keeps turning throughout.
void TestCaptureX11::programKindsNeverFreezeTheCapture()
{
    QFETCH(int, kind);
    QFETCH(bool, programFirst);
    const Kind k = Kind(kind);
    if (!m_noAccessibilityReason.isEmpty())
        QSKIP(qPrintable(m_noAccessibilityReason));
    const QString tool = k == Kind::Gtk ? QStringLiteral("mousepad")
        : k == Kind::Terminal           ? QStringLiteral("xterm")
                                        : QString();
    if (!tool.isEmpty() && QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP(qPrintable(tool + QStringLiteral(" is not installed (scripts/install-deps)")));
    QVERIFY(m_files.isValid());
    const QString text = QStringLiteral("I live here since two years.");
    const QString correction = QStringLiteral("I have lived here for two years.");

    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = 0, worstGap = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, this, [&] {
        worstGap = qMax(worstGap, clock.elapsed() - lastBeat);
        lastBeat = clock.elapsed();
    });
    beat.start(20);
    const auto resetGap = [&] {
        lastBeat = clock.elapsed();
        worstGap = 0;
    };

    std::unique_ptr<SelectionCapture> capture;
    AtspiAccessibility *accessibility = nullptr;
    const auto startCapture = [&] {
        accessibility = new AtspiAccessibility;
        capture = std::make_unique<SelectionCapture>(realBackends(accessibility));
        capture->prepare();
    };
    if (!programFirst)
        startCapture();
    const Program program = startProgram(k, text);
    QVERIFY2(program.process && !program.window.isEmpty(), "the program did not show its window");
    const qint64 pid = program.process->processId();
    // Ready when its selection shows: on the accessibility bus, or in PRIMARY for the terminal.
    const auto selectionShows = [&](Accessibility &a) {
        if (k != Kind::Terminal)
            return lookAt(a, pid).selectedText == text;
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QStringLiteral("--window"), program.window,
                           QStringLiteral("20"), QStringLiteral("10"), QStringLiteral("click"),
                           QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--delay"),
                           QStringLiteral("80"), QStringLiteral("1")});
        const auto active = X11ActiveWindow(m_display).activeWindow();
        X11Selection primary;
        return active && !readPrimary(primary, active->id).value_or(QString()).isEmpty();
    };
    if (programFirst) {
        // On the bus before the capture starts, as with a desktop already running.
        AtspiAccessibility first;
        QTRY_VERIFY_WITH_TIMEOUT(selectionShows(first), Patience);
        startCapture();
    } else {
        resetGap();
        QTRY_VERIFY_WITH_TIMEOUT(selectionShows(*accessibility), Patience);
    }
    QVERIFY2(worstGap < FreezeMs, qPrintable(QStringLiteral("the main loop stood still for %1 ms").arg(worstGap)));

    QSignalSpy captured(capture.get(), &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(capture.get(), &SelectionCapture::captureFoundNothing);
    capture->captureSelectedText();
    QTRY_COMPARE_WITH_TIMEOUT(captured.size() + nothing.size(), 1, Patience);
    QCOMPARE(captured.size(), 1);
    QCOMPARE(captured[0][1].toString().trimmed(), text);

    QSignalSpy pasted(capture.get(), &SelectionCapture::replacementPasted);
    capture->pasteReplacement(correction);
    if (k == Kind::Terminal) {
        // Nothing is typed into a terminal: the correction waits on the clipboard.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), correction);
        QTest::qWait(500);
        QFile typed(program.file);
        QVERIFY(!typed.exists() || (typed.open(QIODevice::ReadOnly) && typed.readAll().isEmpty()));
    } else {
        QVERIFY(pasted.wait(Patience));
        if (k == Kind::Gtk) {
            // Saved with the program's own shortcut once the paste is in, then read from the file.
            QTRY_COMPARE_WITH_TIMEOUT(lookAt(*accessibility, pid).value.value_or(QString()), correction, Patience);
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+s")});
            QTRY_COMPARE_WITH_TIMEOUT(
                [&] {
                    QFile saved(program.file);
                    return saved.open(QIODevice::ReadOnly) ? QString::fromUtf8(saved.readAll()).trimmed() : QString();
                }(),
                correction, Patience);
        } else {
            QByteArray echoed;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    while (program.process->canReadLine())
                        echoed = program.process->readLine().trimmed();
                    return QString::fromUtf8(QByteArray::fromPercentEncoding(echoed.mid(5))) == correction;
                }(),
                Patience);
        }
    }

    // A program that stops answering: the capture ends after a timeout and the loop turns on.
    // Stopped while it holds no grab of the X server (GTK takes one for a moment now and then):
    // stopped during one, every client of the server would wait with it, this test too.
    const auto serverAnswers = [] {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("WM_NAME")});
        if (xprop.waitForFinished(1000))
            return true;
        xprop.kill();
        xprop.waitForFinished(1000);
        return false;
    };
    for (int attempt = 0;; ++attempt) {
        QVERIFY(::kill(pid_t(pid), SIGSTOP) == 0);
        if (serverAnswers())
            break;
        ::kill(pid_t(pid), SIGCONT);
        QVERIFY2(attempt < 5, "the program kept the X server grabbed");
        QTest::qWait(300);
    }
    resetGap();
    const qsizetype answered = captured.size() + nothing.size();
    capture->captureSelectedText();
    const bool ended = QTest::qWaitFor([&] { return captured.size() + nothing.size() > answered; }, Patience);
    ::kill(pid_t(pid), SIGCONT);
    QVERIFY2(ended, "the capture from a stopped program never ended");
    QVERIFY2(worstGap < FreezeMs, qPrintable(QStringLiteral("the main loop stood still for %1 ms").arg(worstGap)));
    if (k != Kind::Terminal)
        QTRY_VERIFY_WITH_TIMEOUT(lookAt(*accessibility, pid).hasElement(), Patience);

    // The program quits while looks go on.
    resetGap();
    program.process->terminate();
    QDeadlineTimer exiting(Patience);
    while (program.process->state() != QProcess::NotRunning && !exiting.hasExpired()) {
        QVERIFY(answers(*accessibility, pid));
        program.process->waitForFinished(20);
    }
    QVERIFY(answers(*accessibility, pid));
    QVERIFY(!lookAt(*accessibility, pid).hasElement());
    QVERIFY2(worstGap < FreezeMs, qPrintable(QStringLiteral("the main loop stood still for %1 ms").arg(worstGap)));
}

int main(int argc, char **argv)
{
    // Without an X server the tests skip instead of failing to open a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestCaptureX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capturex11.moc"
