#include "BuildConfig.h"
#include "app/AppDelegate.h"
#include "app/CorvaneApp.h"
#include "app/ShellLog.h"
#include "app/SingleInstance.h"
#include "platform/ProcessMemory.h"
#include "platform/WaylandSession.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char *argv[])
{
    ProcessMemory::keepLargeBlocksOutOfHeap();
    ShellLog::printPlainLines();
    // Global shortcuts, capture and paste-back speak X11: under Wayland Corvane runs through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setOrganizationDomain(QStringLiteral("dunvik.com"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.dunvik.corvane"));
    // Corvane lives in the tray: closing its last window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    // Lets scripts and tests check that start-up and shut-down are clean.
    QCommandLineOption quitAfter(QStringLiteral("quit-after"), QStringLiteral("Quit after <ms> milliseconds."),
                                 QStringLiteral("ms"));
    parser.addOption(quitAfter);
    parser.process(app);

    // A second launch shows the first one's main window and ends; it never opens the store.
    SingleInstance instance;
    switch (instance.askRunningInstanceToReopen()) {
    case SingleInstance::Answer::Reopened:
        qCInfo(lcShell, "[Corvane] Corvane is already running; its main window was brought forward.");
        return 0;
    case SingleInstance::Answer::NoAnswer:
        // Slow is not dead: a second Corvane beside a busy first one would share its files.
        qCWarning(lcShell, "[Corvane] Corvane is already running but did not answer; try again in a moment.");
        return 1;
    case SingleInstance::Answer::NobodyListening:
        break;
    }

    CorvaneApp corvane;
    corvane.openHistoryStoreInBackground();
    QString listenError;
    if (!instance.listen(&listenError)) {
        switch (instance.askRunningInstanceToReopen()) {
        case SingleInstance::Answer::Reopened:
            qCInfo(lcShell, "[Corvane] Corvane is already running; its main window was brought forward.");
            return 0;
        case SingleInstance::Answer::NoAnswer:
            qCWarning(lcShell, "[Corvane] Corvane is already running but did not answer; try again in a moment.");
            return 1;
        case SingleInstance::Answer::NobodyListening:
            qCWarning(lcShell, "[Corvane] A second launch cannot reach this one (%s).", qUtf8Printable(listenError));
            break;
        }
    }
    QObject::connect(&instance, &SingleInstance::reopenRequested, &corvane.delegate(), &AppDelegate::reopen);

    if (parser.isSet(quitAfter))
        QTimer::singleShot(parser.value(quitAfter).toInt(), &app, [] { QCoreApplication::exit(0); });
    QTimer::singleShot(0, &corvane, &CorvaneApp::start);

    if (WaylandSession::detected())
        qCInfo(lcShell, "[Corvane] %s", qUtf8Printable(WaylandSession::notice()));

    qCInfo(lcShell, "[Corvane] Started");
    const int rc = app.exec();
    qCInfo(lcShell, "[Corvane] Quit");
    return rc;
}
