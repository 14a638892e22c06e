#include "platform/atspi/AtspiAccessibility.h"
#include "support/SessionBus.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// A session bus without the accessibility bus (a desktop with assistive technologies off): the
// look at the focused element answers "no answer" at once, and asking again does too. libatspi
// keeps its connection process-wide, so this runs as a program of its own.
class TestAtspiNoBus : public QObject
{
    Q_OBJECT

    SessionBus m_bus;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        // No service folders: nothing on this bus can start the accessibility bus.
        QString error;
        QVERIFY2(m_bus.start(&error, SessionBus::Services::NothingActivatable), qPrintable(error));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        qunsetenv("AT_SPI_BUS_ADDRESS");
        // No X server either, so no root window property can name a bus.
        qunsetenv("DISPLAY");
    }
    void cleanupTestCase() { m_bus.stop(); }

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
