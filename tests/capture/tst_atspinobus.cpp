#include "platform/atspi/AtspiAccessibility.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

// A session bus without the accessibility bus (a desktop with assistive technologies off): the
// look at the focused element answers "no answer" at once, and asking again does too. libatspi
// keeps its connection process-wide, so this runs as a program of its own.
class TestAtspiNoBus : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        // No service folders: nothing on this bus can start the accessibility bus.
        const QString config = m_dir.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted() && m_bus.waitForReadyRead(5000));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
        qunsetenv("AT_SPI_BUS_ADDRESS");
        // No X server either, so no root window property can name a bus.
        qunsetenv("DISPLAY");
    }
    void cleanupTestCase()
    {
        m_bus.terminate();
        m_bus.waitForFinished(3000);
    }

    void lookWithoutTheBusAnswersNothing()
    {
        AtspiAccessibility accessibility;
        QSignalSpy answers(&accessibility, &Accessibility::focusedElementReady);
        accessibility.connectAhead();
        for (int request : {1, 2}) {
            accessibility.requestFocusedElement(request, 0);
            QVERIFY(answers.wait(5000));
            const auto answer = answers.takeFirst();
            QCOMPARE(answer.at(0).toInt(), request);
            const auto snapshot = answer.at(1).value<FocusedElementSnapshot>();
            QVERIFY(!snapshot.backendAnswers());
            QCOMPARE(snapshot.status, FocusedElementSnapshot::Status::Unavailable);
        }
    }
};

QTEST_GUILESS_MAIN(TestAtspiNoBus)
#include "tst_atspinobus.moc"
