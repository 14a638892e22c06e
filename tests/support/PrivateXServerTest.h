#pragma once

#include "platform/SharedInstance.h"
#include "support/PrivateXServer.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// Widget tests on their own X server: main() starts Xvfb before the application connects,
// sets `flag` when it is there, runs the test class and lets the shared instances go.
template <typename Test>
int runOnPrivateXServer(int argc, char **argv, const char *flag)
{
    PrivateXServer xserver;
    if (xserver.start("1280x800x24")) {
        qputenv("DISPLAY", xserver.display());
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

// The first missing one of `tools`, or "" when all are installed.
inline QString missingTool(const QStringList &tools)
{
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return QString();
}

// Starts openbox on the test's display and waits until it manages windows.
inline bool startWindowManager(QProcess &windowManager)
{
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!windowManager.waitForStarted(5000))
        return false;
    return QTest::qWaitFor(
        [] {
            return PrivateXServer::run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id"));
        },
        15000);
}

inline void stopProcess(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        process.waitForFinished(5000);
    }
}
