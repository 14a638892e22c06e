#include "support/SessionBus.h"
#include "support/testenv.h"

#include "platform/desktop/X11AccessibilityTrust.h"

#include <QFile>
#include <QGuiApplication>
#include <QTest>

// The real check on a real X server (Xvfb has XTest and XInput) against a real D-Bus daemon
// standing in for the accessibility bus.
class TestX11AccessibilityTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");
    }

    void trustedWithTheBusReachable()
    {
        SessionBus bus;
        QString error;
        QVERIFY2(bus.start(&error), qPrintable(error));
        qputenv("AT_SPI_BUS_ADDRESS", bus.address().toUtf8());

        X11AccessibilityTrust trust;
        AccessibilityTrust::Status status = trust.status();
        QVERIFY2(status.trusted, qPrintable(status.missing));
        QVERIFY(status.missing.isEmpty());

        // The bus going away is noticed at the next check.
        bus.stop();
        QVERIFY(!bus.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!trust.status().trusted, 5000);
        status = trust.status();
        QVERIFY(status.missing.contains(QStringLiteral("AT-SPI")));
    }

    void unreachableBusIsNamed()
    {
        qputenv("AT_SPI_BUS_ADDRESS", "unix:path=" + QFile::encodeName(TestEnv::root()) + "/no-such-bus");
        X11AccessibilityTrust trust;
        const AccessibilityTrust::Status status = trust.status();
        QVERIFY(!status.trusted);
        QVERIFY2(status.missing.contains(QStringLiteral("accessibility bus")), qPrintable(status.missing));
    }
};

int main(int argc, char *argv[])
{
    // ctest asks for offscreen; this test is about the X server itself when there is one.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestX11AccessibilityTrust test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_x11accessibilitytrust.moc"
