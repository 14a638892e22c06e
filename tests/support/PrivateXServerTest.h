#pragma once

#include "platform/SharedInstance.h"
#include "support/XDesktopSession.h"

#include <QApplication>
#include <QTest>

// Widget tests on their own X server: main() starts Xvfb before the application connects,
// sets `flag` when it is there, runs the test class and lets the shared instances go.
template <typename Test> int runOnPrivateXServer(int argc, char **argv, const char *flag)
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
