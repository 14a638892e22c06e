#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11Selection.h"
#include "support/PrivateXServerTest.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <thread>

// The PRIMARY selection against a real owner on a private X server that answers late: every
// answer is taken for the request it belongs to, however late another one came.
class TestX11Selection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void aLateAnswerIsNeverTakenForALaterRequest_data();
    void aLateAnswerIsNeverTakenForALaterRequest();
    void textIsBoundedNotCut_data();
    void textIsBoundedNotCut();

private:
    // Starts the owner, tells it the commands, has it take the selection; its window, 0 when it did not.
    quint32 startOwner(const QByteArrayList &commands = {});
    // The next line the owner prints, empty when none comes.
    QByteArray ownerSays();
    void tell(const QByteArray &command) { m_owner.write(command + '\n'); }

    std::shared_ptr<X11CaptureDisplay> m_display;
    QProcess m_owner;
};

void TestX11Selection::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_X11_SELECTION"))
        QSKIP("Xvfb is not installed (scripts/install-deps)");
    m_display = X11CaptureDisplay::open();
    QVERIFY(m_display);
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
    X11Selection selection(m_display);
    QCOMPARE(selection.textOwnedBy(window), u"reply 1"_qs);
    QCOMPARE(ownerSays(), QByteArray("answered 1"));

    const pid_t owner = pid_t(m_owner.processId());
    QCOMPARE(::kill(owner, SIGSTOP), 0);
    QTest::ignoreMessage(QtInfoMsg, "[Corvane] The selection's owner did not answer in time");
    QCOMPARE(selection.textOwnedBy(window), std::nullopt);

    std::thread goOn;
    if (whileTheNextWaits) {
        // Request 3 is sent to the stopped owner; it wakes while request 3 waits and answers 2, then 3.
        goOn = std::thread([owner] {
            std::this_thread::sleep_for(std::chrono::milliseconds(X11Selection::OwnerAnswerMs / 4));
            ::kill(owner, SIGCONT);
        });
    } else {
        QCOMPARE(::kill(owner, SIGCONT), 0);
        QCOMPARE(ownerSays(), QByteArray("answered 2"));
    }
    // The one request given up on was never asked again as plain STRING: the next answer is 3.
    const auto third = selection.textOwnedBy(window);
    if (goOn.joinable())
        goOn.join();
    QCOMPARE(third, u"reply 3"_qs);
    for (int n = 4; n <= 6; ++n)
        QCOMPARE(selection.textOwnedBy(window), QStringLiteral("reply %1").arg(n));
}

void TestX11Selection::textIsBoundedNotCut_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a long selection") << (qsizetype(1) << 20) << true;
    QTest::newRow("up to the bound") << X11Selection::MaxTextBytes << true;
    QTest::newRow("past the bound") << X11Selection::MaxTextBytes + 1 << false;
}

// A selection past the bound is none, never its first part.
void TestX11Selection::textIsBoundedNotCut()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, taken);
    const quint32 window = startOwner({"size " + QByteArray::number(size)});
    QVERIFY(window);
    X11Selection selection(m_display);
    const auto text = selection.textOwnedBy(window);
    QCOMPARE(text.has_value(), taken);
    if (taken)
        QCOMPARE(text->size(), size);
}

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestX11Selection>(argc, argv, "CORVANE_X11_SELECTION");
}
#include "tst_x11selection.moc"
