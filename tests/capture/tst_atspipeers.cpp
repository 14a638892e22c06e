#include "platform/atspi/AtspiAccessibility.h"
#include "platform/atspi/AtspiBus.h"
#include "support/XDesktopSession.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

constexpr int Patience = 15000;
// A look ends at its bound; the rest is room for a loaded machine.
constexpr qint64 LookAtMostMs = AtspiLimits::LookTimeMs + 4000;
// What one look may add to the process's peak memory.
constexpr long PeakGrowthKiB = 100 * 1024;
const QString TargetText = QStringLiteral("a well-behaved field");

// Lines the AT-SPI thread logs, counted.
QMutex g_logLock;
int g_reregistrations = 0;
int g_connectionsLost = 0;
QtMessageHandler g_previousHandler = nullptr;

void countLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_logLock);
        g_reregistrations += message.contains(QLatin1String("events registered again"));
        g_connectionsLost += message.contains(QLatin1String("Accessibility bus lost"));
    }
    g_previousHandler(type, context, message);
}

int reregistrations()
{
    QMutexLocker lock(&g_logLock);
    return g_reregistrations;
}

int connectionsLost()
{
    QMutexLocker lock(&g_logLock);
    return g_connectionsLost;
}

enum class Access { No, Yes, EitherWay };

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Applications on the accessibility bus that answer wrongly, hugely or slowly (a small libdbus
// program), beside a well-behaved Qt window. Each costs only its own look, within the look's
// bounds, and never the process; the Qt window is read right after, by the same implementation.
Q_DECLARE_METATYPE(Access)

class TestAtspiPeers : public QObject
{
    Q_OBJECT

    XDesktopSession m_desktop;
    std::unique_ptr<AtspiAccessibility> m_accessibility;
    QList<QProcess *> m_processes;
    qint64 m_target = 0;

    QProcess *start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        auto *process = new QProcess;
        m_processes.append(process);
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(qEnvironmentVariable("CORVANE_BIN_DIR") + program, args);
        if (!process->waitForStarted(5000))
            return nullptr;
        while (!process->canReadLine()) {
            if (!process->waitForReadyRead(Patience))
                return nullptr;
        }
        return process->readLine().trimmed() == "ready" ? process : nullptr;
    }

    QProcess *startFake(const QString &mode)
    {
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), m_desktop.accessibilityBusAddress());
        return start(QStringLiteral("/tests/fake_accessible_app"), {mode}, env);
    }

    static void end(QProcess *process)
    {
        process->kill();
        process->waitForFinished(3000);
    }

    FocusedElementSnapshot lookAt(qint64 pid, qint64 *elapsedMs = nullptr, bool *answered = nullptr)
    {
        QSignalSpy ready(m_accessibility.get(), &Accessibility::focusedElementReady);
        QElapsedTimer timer;
        timer.start();
        m_accessibility->requestFocusedElement(7, pid);
        if (!ready.wait(Patience))
            return {};
        if (elapsedMs)
            *elapsedMs = timer.elapsed();
        if (answered)
            *answered = true;
        return ready.last().at(1).value<FocusedElementSnapshot>();
    }

    QString targetSelection() { return lookAt(m_target).selectedText.value_or(QString()); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing =
                XDesktopSession::missingTool({QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon")});
            !missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
        // A desktop of its own, so no other test's windows take the Qt window's focus.
        QString problem;
        QVERIFY2(m_desktop.start(XDesktopSession::Parts::Server, &problem), qPrintable(problem));
        if (!m_desktop.startSessionBus(&problem))
            QSKIP(qPrintable(problem));
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                m_desktop.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
        qputenv("AT_SPI_BUS_ADDRESS", m_desktop.accessibilityBusAddress().toUtf8());
        g_previousHandler = qInstallMessageHandler(countLines);

        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        QProcess *target = start(QStringLiteral("/tests/capture/capture_target"),
                                 {QStringLiteral("--line"), QStringLiteral("--text"), TargetText}, env);
        QVERIFY2(target, "the Qt window did not start");
        m_target = target->processId();
        m_accessibility = std::make_unique<AtspiAccessibility>();
        QTRY_COMPARE_WITH_TIMEOUT(targetSelection(), TargetText, Patience);
    }

    void cleanupTestCase()
    {
        m_accessibility.reset();
        for (QProcess *process : std::exchange(m_processes, {})) {
            end(process);
            delete process;
        }
        if (g_previousHandler)
            qInstallMessageHandler(g_previousHandler);
        m_desktop.stop();
    }

    void wrongAnswersCostOnlyThatLook_data()
    {
        QTest::addColumn<QString>("mode");
        // Whether the application counts as accessible for the look; a wrong answer makes it not.
        QTest::addColumn<Access>("accessible");
        QTest::addColumn<QString>("selectedText"); // empty: none taken
        QTest::addColumn<bool>("selectionRead");
        QTest::addColumn<bool>("connectionLost");

        QTest::newRow("window named by no bus name") << "bad-name" << Access::No << QString() << false << false;
        QTest::newRow("parent named by no bus name") << "bad-parent" << Access::No << QString() << false << false;
        QTest::newRow("a tree without end, at once") << "huge-tree" << Access::No << QString() << false << false;
        QTest::newRow("paths of 60,000 bytes") << "long-paths" << Access::No << QString() << false << false;
        QTest::newRow("a chain without end, each answer late") << "slow" << Access::No << QString() << false << false;
        // The text, longer than is taken, is not taken; the field stays readable unless sending it
        // takes the look past its time.
        QTest::newRow("3 MiB sent for a short selection")
            << "long-text" << Access::EitherWay << QString() << true << false;
        QTest::newRow("3 MiB sent for a short whole text")
            << "long-whole-text" << Access::EitherWay << QString() << false << false;
        // Read and dropped: the connection stays.
        QTest::newRow("20 MiB sent for a short selection")
            << "huge-text" << Access::EitherWay << QString() << false << false;
        QTest::newRow("selection INT_MIN to INT_MAX") << "offsets-min-max" << Access::No << QString() << false << false;
        QTest::newRow("selection INT_MAX to INT_MIN") << "offsets-max-min" << Access::No << QString() << false << false;
        // A range that may be real: kept, its text left to the copy.
        QTest::newRow("selection 0 to INT_MAX") << "offsets-whole-int" << Access::Yes << QString() << true << false;
        QTest::newRow("registry restarts forged before each answer")
            << "forged-registry" << Access::Yes << QStringLiteral("hello") << true << false;
    }

    void wrongAnswersCostOnlyThatLook()
    {
        QFETCH(QString, mode);
        QFETCH(Access, accessible);
        QFETCH(QString, selectedText);
        QFETCH(bool, selectionRead);
        QFETCH(bool, connectionLost);
        QProcess *fake = startFake(mode);
        QVERIFY2(fake, "the fake application did not come up on the accessibility bus");
        const int reregistered = reregistrations();
        const int lost = connectionsLost();
        const long peakBefore = peakKiB();

        for (int look = 0; look < 2; ++look) {
            qint64 elapsed = 0;
            bool answered = false;
            const FocusedElementSnapshot s = lookAt(fake->processId(), &elapsed, &answered);
            QVERIFY2(answered, "no answer");
            QVERIFY2(elapsed < LookAtMostMs, qPrintable(QString::number(elapsed)));
            if (accessible != Access::EitherWay) {
                QCOMPARE(s.hasElement(), accessible == Access::Yes);
                // Not accessible: the capture goes on without it, as for a silent application.
                QCOMPARE(s.backendAnswers(), accessible == Access::Yes);
                QCOMPARE(s.selectedRange.has_value(), selectionRead);
            }
            QCOMPARE(s.selectedText.value_or(QString()), selectedText);
            QVERIFY(!s.value);
            if (s.selectedRange)
                QVERIFY(s.selectedRange->start >= 0 && s.selectedRange->length >= 0);
        }
        QVERIFY2(peakKiB() - peakBefore < PeakGrowthKiB, qPrintable(QString::number(peakKiB() - peakBefore)));
        QCOMPARE(reregistrations(), reregistered);

        // The well-behaved window is read as before (once the connection is opened again).
        QTRY_VERIFY_WITH_TIMEOUT(targetSelection() == TargetText && connectionsLost() - lost == int(connectionLost),
                                 Patience);
        end(fake);
    }

    // Looks asked for behind a slow application, also while the applications are met at
    // start-up, wait for one bounded look at it at most.
    void aSlowApplicationHoldsUpNoOtherLook()
    {
        QProcess *slow = startFake(QStringLiteral("slow"));
        QVERIFY(slow);
        QSignalSpy ready(m_accessibility.get(), &Accessibility::focusedElementReady);
        for (bool meetFirst : {false, true}) {
            ready.clear();
            QElapsedTimer timer;
            timer.start();
            if (meetFirst)
                m_accessibility->connectAhead();
            else
                m_accessibility->requestFocusedElement(1, slow->processId());
            m_accessibility->requestFocusedElement(2, m_target);
            QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() && ready.last().at(0).toInt() == 2, Patience);
            QVERIFY2(timer.elapsed() < 2 * LookAtMostMs, qPrintable(QString::number(timer.elapsed())));
            QCOMPARE(ready.last().at(1).value<FocusedElementSnapshot>().selectedText.value_or(QString()), TargetText);
        }
        end(slow);
    }

    // Another application sends signals of 9 MB every 100 ms: the events capture listens for,
    // one to nobody in particular and one addressed to this process. Every look reads the Qt
    // window as before, and the connection stays.
    void hugeSignalsFromAnotherApplicationCostNoLook()
    {
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), m_desktop.accessibilityBusAddress());
        QProcess *loud = start(QStringLiteral("/tests/fake_accessible_app"),
                               {QStringLiteral("broadcast"), QString::number(QCoreApplication::applicationPid())}, env);
        QVERIFY2(loud, "the loud application did not come up on the accessibility bus");
        const int lost = connectionsLost();
        const long peakBefore = peakKiB();
        QStringList late;
        for (int look = 0; look < 20; ++look) {
            // Signals went out since the last look.
            loud->readAll();
            QVERIFY(QTest::qWaitFor([loud] { return loud->readAll().contains("sent"); }, Patience));
            qint64 elapsed = 0;
            bool answered = false;
            const FocusedElementSnapshot s = lookAt(m_target, &elapsed, &answered);
            QVERIFY2(answered, "no answer");
            QVERIFY2(s.status != FocusedElementSnapshot::Status::Unavailable, qPrintable(QString::number(look)));
            if (s.selectedText.value_or(QString()) != TargetText)
                late << QStringLiteral("%1 (%2 ms)").arg(look).arg(elapsed);
        }
        // 90 MB a second through the bus may hold an answer past its call's bound on a busy
        // machine (that look then finds nothing); the fault was the connection lost and the
        // looks that followed unavailable.
        if (!late.isEmpty())
            qInfo("looks that found no field in time: %s", qPrintable(late.join(u',')));
        QVERIFY2(late.size() <= 10, qPrintable(late.join(u',')));
        QCOMPARE(connectionsLost(), lost);
        QVERIFY2(peakKiB() - peakBefore < PeakGrowthKiB, qPrintable(QString::number(peakKiB() - peakBefore)));
        end(loud);
    }

    // A registry that keeps restarting is registered with at most every MinReregistrationMs, and
    // one more time once that has passed. Last: the new registry knows no application.
    void aRestartingRegistryIsFollowedAtAMeasuredPace()
    {
        const QString bus = m_desktop.accessibilityBusAddress();
        const auto registryCall = [&bus](const QString &method, const QString &arg = QString()) {
            QProcess send;
            QStringList args{QStringLiteral("--bus=") + bus, QStringLiteral("--print-reply=literal")};
            if (method.startsWith(QLatin1String("org.freedesktop.DBus.")))
                args << QStringLiteral("--dest=org.freedesktop.DBus") << QStringLiteral("/org/freedesktop/DBus");
            else
                args << QStringLiteral("--dest=org.a11y.atspi.Registry") << QStringLiteral("/org/a11y/atspi/registry");
            args << method;
            if (!arg.isEmpty())
                args << arg;
            send.start(QStringLiteral("dbus-send"), args);
            send.waitForFinished(Patience);
            return QString::fromUtf8(send.readAllStandardOutput()).simplified();
        };
        const auto registry = [&] {
            return registryCall(QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                                QStringLiteral("string:org.a11y.atspi.Registry"))
                .section(QLatin1Char(' '), -1)
                .toLongLong();
        };
        // The thread hears of the registry's comings and goings without a look.
        m_accessibility->requestFocusedElement(1, m_target);
        const int before = reregistrations();
        QElapsedTimer timer;
        timer.start();
        for (int restart = 0; restart < 4; ++restart) {
            const qint64 pid = registry();
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
            // Started again by the next call for it.
            QTRY_VERIFY_WITH_TIMEOUT(registry() != pid, Patience);
            registryCall(QStringLiteral("org.a11y.atspi.Registry.GetRegisteredEvents"));
            QTRY_VERIFY_WITH_TIMEOUT(registry() > 0 && registry() != pid, Patience);
        }
        const int allowed = 2 + int(timer.elapsed() / AtspiLimits::MinReregistrationMs);
        QVERIFY2(reregistrations() - before <= allowed,
                 qPrintable(QStringLiteral("%1 in %2 ms").arg(reregistrations() - before).arg(timer.elapsed())));
        // The last restart is followed all the same.
        QTRY_VERIFY_WITH_TIMEOUT(registryCall(QStringLiteral("org.a11y.atspi.Registry.GetRegisteredEvents"))
                                     .contains(QLatin1String("TextSelectionChanged"), Qt::CaseInsensitive),
                                 Patience);
    }
};

QTEST_GUILESS_MAIN(TestAtspiPeers)
#include "tst_atspipeers.moc"
