#include "app/capture/SelectionCapture.h"
#include "platform/x11/X11Selection.h"
#include "support/CaptureFakes.h"
#include "support/LoopWatch.h"
#include "support/PrivateXServerTest.h"
#include "support/SelectionReads.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace {

// The longest the event loop may stand still while an owner keeps a reading waiting: far below
// the owner's wait, and coarse enough for a loaded machine.
constexpr qint64 PauseMs = 200;

} // namespace

// The PRIMARY selection against a real owner on a private X server that answers late: every
// answer is taken for the request it belongs to, however late another one came, and the event
// loop turns on while the owner keeps it waiting.
class TestX11Selection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void aLateAnswerIsNeverTakenForALaterRequest_data();
    void aLateAnswerIsNeverTakenForALaterRequest();
    void aStoppedOwnerPausesNoCapture();
    void textIsBoundedNotCut_data();
    void textIsBoundedNotCut();

private:
    // Starts the owner, tells it the commands, has it take the selection; its window, 0 when it did not.
    quint32 startOwner(const QByteArrayList &commands = {});
    // The next line the owner prints, empty when none comes.
    QByteArray ownerSays();
    void tell(const QByteArray &command) { m_owner.write(command + '\n'); }

    QProcess m_owner;
};

void TestX11Selection::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_X11_SELECTION"))
        QSKIP("Xvfb is not installed (scripts/install-deps)");
}

void TestX11Selection::cleanup()
{
    ::kill(pid_t(m_owner.processId()), SIGCONT);
    XDesktopSession::stopProcess(m_owner);
}

quint32 TestX11Selection::startOwner(const QByteArrayList &commands)
{
    m_owner.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_owner.start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/platform/primary_owner"));
    if (!m_owner.waitForStarted(5000))
        return 0;
    for (const QByteArray &command : commands)
        tell(command);
    tell("own");
    const QByteArray owned = ownerSays();
    return owned.startsWith("owned ") ? owned.mid(6).toUInt() : 0;
}

QByteArray TestX11Selection::ownerSays()
{
    if (!XDesktopSession::waitFor([&] { return m_owner.canReadLine() || m_owner.state() == QProcess::NotRunning; },
                                  10000))
        return {};
    return m_owner.readLine().trimmed();
}

void TestX11Selection::aLateAnswerIsNeverTakenForALaterRequest_data()
{
    QTest::addColumn<bool>("whileTheNextWaits");
    // The owner is going again before the next request, or only while it waits for its answer.
    QTest::newRow("late answer before the next request") << false;
    QTest::newRow("late answer while the next request waits") << true;
}

// A busy owner (stopped, as a terminal that is busy for a moment) misses the wait for request 2;
// it answers it later, and every request after that gets its own answer, not the one before.
void TestX11Selection::aLateAnswerIsNeverTakenForALaterRequest()
{
    QFETCH(bool, whileTheNextWaits);
    const quint32 window = startOwner();
    QVERIFY(window);
    X11Selection selection;
    QCOMPARE(readPrimary(selection, window), u"reply 1"_qs);
    QCOMPARE(ownerSays(), QByteArray("answered 1"));

    const pid_t owner = pid_t(m_owner.processId());
    QCOMPARE(::kill(owner, SIGSTOP), 0);
    QTest::ignoreMessage(QtInfoMsg, "[Corvane] The selection's owner did not answer in time");
    QCOMPARE(readPrimary(selection, window), QString());

    if (whileTheNextWaits) {
        // Request 3 is sent to the stopped owner; it wakes while request 3 waits and answers 2, then 3.
        QTimer::singleShot(X11Selection::OwnerAnswerMs / 4, [owner] { ::kill(owner, SIGCONT); });
    } else {
        QCOMPARE(::kill(owner, SIGCONT), 0);
        QCOMPARE(ownerSays(), QByteArray("answered 2"));
    }
    // The one request given up on was never asked again as plain STRING: the next answer is 3.
    QCOMPARE(readPrimary(selection, window), u"reply 3"_qs);
    for (int n = 4; n <= 6; ++n)
        QCOMPARE(readPrimary(selection, window), QStringLiteral("reply %1").arg(n));
}

// Captures in a terminal (the PRIMARY road) while its owner is stopped: each ends with nothing
// once its wait is over, the interface turns on all the while, and once the owner goes on again
// every capture gets its own text, none the late answer of one before.
void TestX11Selection::aStoppedOwnerPausesNoCapture()
{
    const quint32 window = startOwner();
    QVERIFY(window);
    auto *active = new FakeActiveWindow;
    active->window = WindowInfo{window, u"xterm"_qs, u"XTerm"_qs, m_owner.processId()};
    SelectionCapture capture(
        CaptureBackends{new FakeAccessibility, active, new FakeClipboard, new X11Selection, new FakeSyntheticKeys});
    QSignalSpy captured(&capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&capture, &SelectionCapture::captureFoundNothing);
    // One capture alone, which must take expected.
    const auto captureOne = [&](const QString &expected) {
        captured.clear();
        nothing.clear();
        const int id = capture.captureSelectedText();
        QTRY_COMPARE_WITH_TIMEOUT(captured.size() + nothing.size(), 1, 10000);
        QCOMPARE(nothing.size(), 0);
        QCOMPARE(captured[0][0].toInt(), id);
        QCOMPARE(captured[0][1].toString(), expected);
    };
    captureOne(u"reply 1"_qs);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ownerSays(), QByteArray("answered 1"));

    const pid_t owner = pid_t(m_owner.processId());
    QCOMPARE(::kill(owner, SIGSTOP), 0);
    constexpr int Stopped = 3;
    for (int k = 0; k < Stopped; ++k)
        QTest::ignoreMessage(QtInfoMsg, "[Corvane] The selection's owner did not answer in time");
    LoopWatch loop;
    captured.clear();
    nothing.clear();
    QList<int> ids;
    for (int k = 0; k < Stopped; ++k)
        ids << capture.captureSelectedText();
    QTRY_COMPARE_WITH_TIMEOUT(nothing.size(), Stopped, 10 * X11Selection::OwnerAnswerMs);
    QVERIFY2(loop.worstPauseMs() < PauseMs,
             qPrintable(QStringLiteral("the loop stood still %1 ms").arg(loop.worstPauseMs())));
    QList<int> ended;
    for (const QList<QVariant> &answer : nothing)
        ended << answer[0].toInt();
    std::sort(ended.begin(), ended.end());
    QCOMPARE(ended, ids);
    QCOMPARE(captured.size(), 0);

    // The late answers land on windows that are gone; the captures after them get their own.
    QCOMPARE(::kill(owner, SIGCONT), 0);
    for (int n = 2; n < 2 + Stopped; ++n)
        QCOMPARE(ownerSays(), QByteArray("answered ") + QByteArray::number(n));
    for (int n = 2 + Stopped; n < 2 + Stopped + 3; ++n) {
        captureOne(QStringLiteral("reply %1").arg(n));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ownerSays(), QByteArray("answered ") + QByteArray::number(n));
    }
    QVERIFY2(loop.worstPauseMs() < PauseMs,
             qPrintable(QStringLiteral("the loop stood still %1 ms").arg(loop.worstPauseMs())));
}

void TestX11Selection::textIsBoundedNotCut_data()
{
    QTest::addColumn<QByteArray>("how"); // in one property ("size") or incrementally ("incr")
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("taken");
    // Up to 64 KiB come with the first look at the property, longer ones in a second request.
    QTest::newRow("the first look's whole") << QByteArray("size") << qsizetype(64 * 1024) << true;
    QTest::newRow("past the first look") << QByteArray("size") << qsizetype(64 * 1024 + 1) << true;
    QTest::newRow("a long selection") << QByteArray("size") << (qsizetype(512) << 10) << true;
    QTest::newRow("up to the bound") << QByteArray("size") << X11Selection::MaxTextBytes << true;
    QTest::newRow("past the bound") << QByteArray("size") << X11Selection::MaxTextBytes + 1 << false;
    QTest::newRow("incremental, up to the bound") << QByteArray("incr") << X11Selection::MaxTextBytes << true;
    QTest::newRow("incremental, past the bound") << QByteArray("incr") << X11Selection::MaxTextBytes + 1 << false;
}

// A selection past the bound is none, never its first part, and said to be too large.
void TestX11Selection::textIsBoundedNotCut()
{
    QFETCH(QByteArray, how);
    QFETCH(qsizetype, size);
    QFETCH(bool, taken);
    const quint32 window = startOwner({how + ' ' + QByteArray::number(size)});
    QVERIFY(window);
    X11Selection selection;
    bool tooLarge = false;
    const auto text = readPrimary(selection, window, &tooLarge);
    QVERIFY(text);
    QCOMPARE(!text->isEmpty(), taken);
    QCOMPARE(tooLarge, !taken);
    if (taken)
        QCOMPARE(text->size(), size);
}

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestX11Selection>(argc, argv, "CORVANE_X11_SELECTION");
}
#include "tst_x11selection.moc"
