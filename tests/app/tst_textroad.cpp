#include "support/StoredHistory.h"
#include "support/XDesktopSession.h"
#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

// The main road as a user takes it: the real corvane on a private X server with a window
// manager, the real backend (scripted replies) on loopback, a text window of another program
// with a selection, and the shortcut pressed with real X input (xdotool).
class TestTextRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void refineAndWordDefinitionFromTheShortcuts();

private:
    QProcessEnvironment xEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // A session bus of our own, so nothing reaches the user's desktop.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        return env;
    }

    QString x(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(xEnvironment());
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    void xdotool(const QStringList &arguments) const { x(QStringLiteral("xdotool"), arguments); }

    void start(QProcess &process, const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process.setProcessEnvironment(env);
        process.start(program, arguments);
    }

    static void stop(QProcess &process) { XDesktopSession::stopProcess(process); }

    // (type, original text) of every stored record, oldest first.
    QList<QStringList> storedRecords() const
    {
        return storedHistory(m_home.path(), {QStringLiteral("type"), QStringLiteral("original_text")});
    }

    // Puts the text into the target window by typing it, and selects all of it.
    void typeAndSelect(const QString &text)
    {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_targetWindow});
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    }

    QProcess m_xserver;
    QProcess m_bus;
    QString m_busAddress;
    QProcess m_windowManager;
    QProcess m_backend;
    QProcess m_corvane;
    QProcess m_target;
    QByteArray m_backendLog;
    QByteArray m_corvaneLog;
    QTemporaryDir m_home;
    QString m_display;
    QString m_targetWindow;
};

void TestTextRoad::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        QSKIP("run through ctest");
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "dbus-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool))));
    }
    const QString bin = qEnvironmentVariable("CORVANE_BIN_DIR");

    // -displayfd picks a free display and writes its number to our standard output.
    start(m_xserver, QStringLiteral("Xvfb"),
          {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
           QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
          QProcessEnvironment::systemEnvironment());
    QVERIFY(m_xserver.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(m_xserver.canReadLine(), 15000);
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xserver.readLine()).trimmed();
    start(m_bus, QStringLiteral("dbus-daemon"),
          {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")},
          QProcessEnvironment::systemEnvironment());
    QVERIFY(m_bus.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
    m_busAddress = QString::fromLatin1(m_bus.readLine()).trimmed();
    start(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, xEnvironment());
    QTRY_VERIFY_WITH_TIMEOUT(x(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                 .contains(QLatin1String("window id")),
                             15000);

    // The backend, on a free loopback port.
    connect(&m_backend, &QProcess::readyReadStandardError, this, [this] { m_backendLog += m_backend.readAllStandardError(); });
    start(m_backend, bin + QStringLiteral("/backend/corvane-backend"),
          {"--listen", "127.0.0.1:0", "--provider", "scripted", "--chunk-length", "40", "--chunk-delay", "1"},
          QProcessEnvironment::systemEnvironment());
    const QRegularExpression listening(QStringLiteral("listening on (127\\.0\\.0\\.1:\\d+)"));
    QRegularExpressionMatch match;
    QTRY_VERIFY2_WITH_TIMEOUT((match = listening.match(QString::fromUtf8(m_backendLog))).hasMatch(), m_backendLog.constData(), 10000);

    // corvane with folders of its own.
    QVERIFY(m_home.isValid());
    for (const char *name : {"config", "data", "cache", "runtime"})
        QDir(m_home.path()).mkpath(QString::fromLatin1(name));
    QFile::setPermissions(m_home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = xEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QStringLiteral("http://") + match.captured(1));
    env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true\ncorvane.actions.debug=true"));
    m_corvane.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_corvane, &QProcess::readyRead, this, [this] { m_corvaneLog += m_corvane.readAll(); });
    start(m_corvane, bin + QStringLiteral("/src/app/corvane"), {}, env);
    QTRY_VERIFY2_WITH_TIMEOUT(m_corvaneLog.contains("Global shortcuts started"), m_corvaneLog.constData(), 20000);

    // The other program: a plain Qt text window.
    QProcessEnvironment targetEnv = xEnvironment();
    targetEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    start(m_target, bin + QStringLiteral("/tests/capture/capture_target"), {QStringLiteral("--text"), QString()}, targetEnv);
    QTRY_VERIFY_WITH_TIMEOUT(m_target.canReadLine(), 15000);
    QCOMPARE(m_target.readLine().trimmed(), QByteArray("ready"));
    QTRY_VERIFY_WITH_TIMEOUT(!(m_targetWindow = x(QStringLiteral("xdotool"),
                                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--name"), QStringLiteral("capture target")})
                                                     .section(QLatin1Char('\n'), 0, 0))
                                  .isEmpty(),
                             10000);
}

void TestTextRoad::cleanup()
{
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << "corvane's output:\n" << QString::fromUtf8(m_corvaneLog);
        qWarning().noquote() << "backend's output:\n" << QString::fromUtf8(m_backendLog);
    }
}

void TestTextRoad::cleanupTestCase()
{
    stop(m_target);
    stop(m_corvane);
    stop(m_backend);
    stop(m_windowManager);
    stop(m_bus);
    stop(m_xserver);
}

void TestTextRoad::refineAndWordDefinitionFromTheShortcuts()
{
    const QString sentence = QStringLiteral("I live here since two years.");
    typeAndSelect(sentence);
    xdotool({QStringLiteral("key"), QStringLiteral("alt+e")});
    QTRY_VERIFY_WITH_TIMEOUT(m_corvaneLog.contains("Request ended: grammar") || m_corvane.state() != QProcess::Running, 15000);
    QVERIFY2(m_corvaneLog.contains("Request ended: grammar succeeded"), m_corvaneLog.constData());
    QVERIFY(m_backendLog.contains("action=grammar status=200"));
    QCOMPARE(storedRecords(), (QList<QStringList>{{QStringLiteral("grammar"), sentence}}));

    // One word with the translate shortcut: defined, not stored. The result panel has the focus
    // and, while it shows, the shortcut would only switch its tab: Escape closes it first.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    typeAndSelect(QStringLiteral("serendipity"));
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+e")});
    QTRY_VERIFY_WITH_TIMEOUT(m_corvaneLog.contains("Request ended: word_definition"), 15000);
    QVERIFY2(m_corvaneLog.contains("Request ended: word_definition succeeded"), m_corvaneLog.constData());
    QVERIFY(m_backendLog.contains("action=word_definition status=200"));
    QCOMPARE(storedRecords().size(), 1);
}

QTEST_MAIN(TestTextRoad)
#include "tst_textroad.moc"
