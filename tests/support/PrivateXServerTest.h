#pragma once

#include "platform/SharedInstance.h"
#include "support/XDesktopSession.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

// Widget tests on their own X server: main() starts Xvfb before the application connects,
// sets `flag` when it is there, runs the test class and lets the shared instances go.
template <typename Test>
int runOnPrivateXServer(int argc, char **argv, const char *flag)
{
    XDesktopSession xserver;
    if (xserver.start(XDesktopSession::Parts::Server, nullptr, "1280x800x24")) {
        qputenv("DISPLAY", xserver.display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv(flag, "1");
        qunsetenv("WAYLAND_DISPLAY");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        Test test;
        result = QTest::qExec(&test, argc, argv);
        SharedInstances::resetAll();
    }
    return result;
}

// Starts openbox on the test's display and waits until it manages windows.
inline bool startWindowManager(QProcess &windowManager)
{
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!windowManager.waitForStarted(5000))
        return false;
    const XDesktopSession display; // not started: runs programs on the test's own display
    return QTest::qWaitFor(
        [&display] {
            return display.run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id"));
        },
        15000);
}
