#include "panel/window/ResultPanelController.h"
#include "support/XDesktopSession.h"
#include "support/testenv.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstring>

// When the X server goes away Qt ends the process from inside its event loop (exit(1)), with the
// application object still standing. The panel that was on screen must not be torn down among
// the static destructors after that.
class TestDisplayGone : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void panelOnScreenWhenTheServerEnds()
    {
        if (XDesktopSession::missingTool({QStringLiteral("Xvfb")}).size())
            QSKIP("Xvfb is not installed (scripts/install-deps)");
        XDesktopSession xserver;
        QVERIFY(xserver.start(XDesktopSession::Parts::Server));
        QProcess child;
        QProcessEnvironment env = xserver.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray log;
        connect(&child, &QProcess::readyRead, &child, [&] { log += child.readAll(); });
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-panel")});
        QTRY_VERIFY2_WITH_TIMEOUT(log.contains("panel shown"), log.constData(), 20000);

        xserver.stop();
        QVERIFY2(child.waitForFinished(20000), log.constData());
        log += child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, log.constData());
        // Qt says one of two things, depending on which of its threads sees the connection break first.
        QVERIFY2(log.contains("The X11 connection broke"), log.constData());
    }
};

// The child: a panel on the display it was given, until the display goes.
static int showPanelUntilTheServerEnds(int argc, char **argv)
{
    QApplication app(argc, argv);
    ResultPanelController::shared().showError(QStringLiteral("The display is about to go."));
    QTimer::singleShot(0, [] {
        QTRY_VERIFY_WITH_TIMEOUT(ResultPanelController::shared().isPanelVisible(), 10000);
        std::printf("panel shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--show-panel") == 0)
            return showPanelUntilTheServerEnds(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestDisplayGone test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_displaygone.moc"
