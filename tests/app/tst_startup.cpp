#include "support/XDesktopSession.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {
// The libraries of the engines that are loaded on first use, as /proc/PID/maps names them.
QStringList loadedOf(qint64 pid, const QStringList &libraries)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no maps)")};
    const QString text = QString::fromLatin1(maps.readAll());
    QStringList loaded;
    for (const QString &library : libraries) {
        if (text.contains(QLatin1Char('/') + library))
            loaded << library;
    }
    return loaded;
}
}

// Runs the real executable: it must start and shut down cleanly on its own.
class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsAndQuitsCleanly_data();
    void startsAndQuitsCleanly();
    void displayGoingAwayEndsWithoutACrash();
    void damagedHistoryStoreIsKeptAside();
    void heavyEnginesStayOutOfStartup();
};

void TestStartup::startsAndQuitsCleanly_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("wayland");
    QTest::newRow("x11") << QString() << QString() << false;
    QTest::newRow("wayland session type") << QStringLiteral("XDG_SESSION_TYPE") << QStringLiteral("wayland") << true;
    QTest::newRow("wayland display") << QStringLiteral("WAYLAND_DISPLAY") << QStringLiteral("wayland-0") << true;
    QTest::newRow("message pattern") << QStringLiteral("QT_MESSAGE_PATTERN") << QStringLiteral("%{category}|%{message}")
                                     << false;
}

void TestStartup::startsAndQuitsCleanly()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, wayland);
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        QSKIP("run through ctest");
    const QString binary = qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/src/app/corvane");
    QVERIFY2(QFile::exists(binary), qPrintable(binary));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing listens on the discard port: the check-in and the update check fail at once.
    env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QStringLiteral("http://127.0.0.1:9"));
    env.remove(QStringLiteral("XDG_SESSION_TYPE"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!variable.isEmpty())
        env.insert(variable, value);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(binary, {QStringLiteral("--quit-after"), QStringLiteral("300")});
    QVERIFY2(process.waitForFinished(20000), "corvane did not quit");
    const QByteArray output = process.readAll();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("[Corvane] Started"), output.constData());
    // Plain "[Corvane] ..." lines, unless the user asks for another pattern.
    if (variable == QLatin1String("QT_MESSAGE_PATTERN")) {
        QVERIFY2(output.contains("corvane.shell|[Corvane] Started"), output.constData());
    } else {
        for (const QByteArray &line : output.split('\n'))
            QVERIFY2(!line.contains("[Corvane]") || line.startsWith("[Corvane]"), line.constData());
    }
    QVERIFY2(output.contains("[Corvane] Quit"), output.constData());
    // Offscreen there is no tray, so the main window must have opened to keep Corvane reachable.
    QVERIFY2(output.contains("No system tray"), output.constData());
    // A Wayland session is named once, at start.
    const QByteArray notice = "[Corvane] This is a Wayland session: the global shortcuts and the text capture reach "
                              "only X11 (XWayland) windows.";
    QVERIFY2(output.count(notice) == (wayland ? 1 : 0), output.constData());
}

// A logout or a crashed X server: Qt ends the process itself, and nothing may crash on the way.
void TestStartup::displayGoingAwayEndsWithoutACrash()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        QSKIP("run through ctest");
    if (!XDesktopSession::missingTool({QStringLiteral("Xvfb")}).isEmpty())
        QSKIP("Xvfb is not installed (scripts/install-deps)");
    XDesktopSession xserver;
    QVERIFY(xserver.start(XDesktopSession::Parts::Server));
    QTemporaryDir home;
    XDesktopSession::prepareAppHome(home.path());
    QProcessEnvironment env = xserver.appEnvironment(home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray log;
    connect(&process, &QProcess::readyRead, &process, [&] { log += process.readAll(); });
    process.start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/src/app/corvane"));
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains("[Corvane] Started"), log.constData(), 20000);
    // The main window is up (there is no tray here) when the server goes.
    QTRY_VERIFY2_WITH_TIMEOUT(!xserver.windowsNamed(QStringLiteral("^Corvane( —|$)")).isEmpty(), log.constData(),
                              20000);
    xserver.stop();
    QVERIFY2(process.waitForFinished(20000), log.constData());
    log += process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit, log.constData());
    // Qt says one of two things, depending on which of its threads sees the connection break first.
    QVERIFY2(log.contains("The X11 connection broke"), log.constData());
}

// A damaged history store at start: it is moved aside, whole, a new store is started and Corvane
// runs on.
void TestStartup::damagedHistoryStoreIsKeptAside()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        QSKIP("run through ctest");
    QTemporaryDir home;
    XDesktopSession::prepareAppHome(home.path());
    const QString folder = home.path() + QStringLiteral("/data/com.dunvik.corvane");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray damaged("this was never a database");
    {
        QFile store(folder + QStringLiteral("/history.store"));
        QVERIFY(store.open(QIODevice::WriteOnly));
        QCOMPARE(store.write(damaged), damaged.size());
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"CONFIG", "DATA", "CACHE"}) {
        env.insert(QStringLiteral("XDG_%1_HOME").arg(QLatin1String(name)),
                   home.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower());
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QStringLiteral("http://127.0.0.1:9"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/src/app/corvane"),
                  {QStringLiteral("--quit-after"), QStringLiteral("1500")});
    QVERIFY2(process.waitForFinished(20000), "corvane did not quit");
    const QByteArray output = process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("it was kept as") && output.contains("[Corvane] Quit"), output.constData());

    const QStringList aside = QDir(folder).entryList({QStringLiteral("history.store.damaged-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(folder + QLatin1Char('/') + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), damaged);
    QFile fresh(folder + QStringLiteral("/history.store"));
    QVERIFY(fresh.open(QIODevice::ReadOnly));
    QCOMPARE(fresh.read(16), QByteArray("SQLite format 3", 16));
}

// Started into the tray, Corvane maps no engine library, also after a while at rest: Tesseract
// comes when the screenshot overlay first opens; the keyring's module (libsecret and GIO) when
// the main window's settings first need the read-aloud key; PocketSphinx, PulseAudio and Qt
// Multimedia only when captions or read-aloud are used.
void TestStartup::heavyEnginesStayOutOfStartup()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        QSKIP("run through ctest");
    const QString missing = XDesktopSession::missingTool({"Xvfb", "openbox", "trayer", "xdotool"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed (scripts/install-deps)")));
    XDesktopSession desktop;
    QString error;
    QVERIFY2(desktop.start(XDesktopSession::Parts::WindowManagerAndTrayHost, &error), qPrintable(error));
    QTemporaryDir home;
    XDesktopSession::prepareAppHome(home.path());
    QProcess process;
    QProcessEnvironment env = desktop.appEnvironment(home.path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray log;
    connect(&process, &QProcess::readyRead, &process, [&] { log += process.readAll(); });
    process.start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/src/app/corvane"));
    QVERIFY(process.waitForStarted());
    const QStringList byPid{QStringLiteral("--pid"), QString::number(process.processId())};
    QVERIFY2(XDesktopSession::waitFor(
                 [&] {
                     const QStringList windows = desktop.visibleWindows(byPid);
                     return std::any_of(windows.begin(), windows.end(), [&](const QString &window) {
                         const QRect rect = desktop.geometry(window);
                         return rect.width() <= 64 && rect.height() <= 64;
                     });
                 },
                 20000),
             log.constData());

    const QStringList recogniser{QStringLiteral("libtesseract"), QStringLiteral("liblept")};
    const QStringList engines{QStringLiteral("libpocketsphinx"), QStringLiteral("libsphinxbase"),
                              QStringLiteral("libpulse"), QStringLiteral("libQt6Multimedia")};
    const QStringList keyring{QStringLiteral("libcorvane_secret"), QStringLiteral("libsecret-1")};
    QCOMPARE(loadedOf(process.processId(), engines), QStringList());
    QCOMPARE(loadedOf(process.processId(), recogniser + keyring), QStringList());
    // The panels are built once the icon is up, and nothing loads at rest.
    QTest::qWait(4000);
    QCOMPARE(loadedOf(process.processId(), engines + recogniser + keyring), QStringList());
    // A second launch opens the main window; its settings ask the keyring for the key.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(process.program());
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(loadedOf(process.processId(), keyring), keyring, 20000);
    QCOMPARE(loadedOf(process.processId(), engines + recogniser), QStringList());
    // The overlay loads Tesseract's module, and only that.
    QVERIFY2(XDesktopSession::waitFor([&] { return log.contains("Global shortcuts started"); }, 20000),
             log.constData());
    QVERIFY2(XDesktopSession::waitFor(
                 [&] {
                     desktop.xdotool({QStringLiteral("key"), QStringLiteral("shift+ctrl+e")});
                     return XDesktopSession::waitFor([&] { return log.contains("Screenshot selection started"); },
                                                     1000);
                 },
                 20000),
             log.constData());
    QTRY_COMPARE_WITH_TIMEOUT(loadedOf(process.processId(), recogniser), recogniser, 20000);
    QCOMPARE(loadedOf(process.processId(), engines), QStringList());
    XDesktopSession::stopProcess(process);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
