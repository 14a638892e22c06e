#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11CaptureDisplay.h"
#include "support/PrivateXServerTest.h"

#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>

// The active window under a window manager (openbox) that says where the focus goes: the answer
// is kept, follows every change at once, and equals what the X server says.
class TestActiveWindowX11 : public QObject
{
    Q_OBJECT

    XDesktopSession m_desktop;

    static QString run(const QStringList &arguments)
    {
        return XDesktopSession().run(QStringLiteral("xdotool"), arguments);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_X11_ACTIVE"))
            QSKIP("Xvfb is not installed (scripts/install-deps)");
        for (const char *tool : {"openbox", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(
                    qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool))));
        }
        QVERIFY(m_desktop.startWindowManager());
    }
    void cleanupTestCase() { m_desktop.stop(); }

    void followsTheWindowManagerWithoutAsking()
    {
        auto display = X11CaptureDisplay::open();
        QVERIFY(display);
        X11ActiveWindow active(display);
        QVERIFY(active.followsChanges());

        QLineEdit first, second;
        first.setGeometry(20, 20, 200, 40);
        second.setGeometry(300, 20, 200, 40);
        first.show();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first, 15000));
        QVERIFY(QTest::qWaitForWindowExposed(&second, 15000));
        const auto activate = [&](QWidget &window) {
            run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window.winId())});
            QTRY_VERIFY_WITH_TIMEOUT(active.activeWindow() && active.activeWindow()->id == window.winId(), 15000);
        };
        for (int round = 0; round < 3; ++round) {
            activate(first);
            QCOMPARE(active.activeWindow()->processId, QCoreApplication::applicationPid());
            activate(second);
        }
        // Asked right after the window manager moved the focus: the new window, not the kept one.
        run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(first.winId())});
        QTRY_VERIFY_WITH_TIMEOUT(first.isActiveWindow(), 15000);
        QCOMPARE(active.activeWindow()->id, quint64(first.winId()));

        // The kept answer is the X server's.
        X11ActiveWindow asked(display);
        QCOMPARE(asked.activeWindow()->id, active.activeWindow()->id);
        QCOMPARE(asked.activeWindow()->className, active.activeWindow()->className);
    }
};

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestActiveWindowX11>(argc, argv, "CORVANE_X11_ACTIVE");
}

#include "tst_activewindowx11.moc"
