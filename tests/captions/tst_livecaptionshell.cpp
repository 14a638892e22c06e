// Live captions in the real corvane on a private X desktop with a private sound server: the
// tray's "Live Caption" opens the picker, Start puts the subtitle panel at the bottom centre,
// speech played to the speakers appears in it (translated by Apertium when the pair is there),
// and "Stop Live Caption" takes it away. Screenshots of each state go to the test output.
#include "support/CorvaneProcess.h"
#include "support/PulseTestServer.h"
#include "support/XDesktopSession.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Drives the program from outside: xdotool plays the user, and window geometry and log lines tell
// what happened. initTestCase starts the sound server and the desktop, launch writes the
// preferences and starts the process, and the one test slot then walks through a whole caption
// session. Its steps share one slot because each starts from the state the last one left. Both
// visits to the tray go through chooseLiveCaptionItem, which finds the icon with trayIcon and
// reads the menu with lastLine.
class TestLiveCaptionShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void captionsFromTheTrayMenu();

private:
    void launch();
    QString trayIcon() const;
    bool chooseLiveCaptionItem(const QString &expectedTitle);
    QString lastLine(const QByteArray &marker) const;
    void shoot(const QString &name) const { m_desktop.screenshot(name); }

    // Members are destroyed in reverse order, so the process object goes before the home
    // directory, the sound server and the desktop it uses.
    XDesktopSession m_desktop;
    PulseTestServer m_sound;
    QTemporaryDir m_home;
    CorvaneProcess m_corvane;
};

void TestLiveCaptionShell::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        QSKIP("run through ctest");
    if (const QString missing =
            XDesktopSession::missingTool({"Xvfb", "openbox", "trayer", "xdotool", "xprop", "import"});
        !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed (scripts/install-deps)")));
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    QVERIFY2(m_desktop.start(XDesktopSession::Parts::WindowManagerAndTrayHost, &error), qPrintable(error));
}

void TestLiveCaptionShell::cleanupTestCase()
{
    // Qt Test calls this even after initTestCase has skipped or failed, so the process or the
    // desktop may never have started. The program stops first, while its display still exists.
    m_corvane.stop();
    m_corvane.showLogIfFailed();
    m_desktop.stop();
}

void TestLiveCaptionShell::launch()
{
    const QString home = m_home.path();
    for (const char *name : {"config/com.dunvik.corvane", "data", "cache", "runtime"})
        QDir(home).mkpath(QString::fromLatin1(name));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // English speech, Spanish reader: the pair that scripts/install-deps installs.
    const auto text = [](const char *value) {
        // Each preference is an object naming its type, so text("English") gives
        // {"type":"string","value":"English"}.
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                           {QStringLiteral("value"), QLatin1String(value)}};
    };
    QFile preferences(home + QStringLiteral("/config/com.dunvik.corvane/preferences.json"));
    QVERIFY(preferences.open(QIODevice::WriteOnly));
    // A returning user: no onboarding window opens beside the tray icon.
    const QJsonObject completed{{QStringLiteral("type"), QStringLiteral("bool")}, {QStringLiteral("value"), true}};
    preferences.write(QJsonDocument(QJsonObject{{QStringLiteral("captionLanguage"), text("English")},
                                                {QStringLiteral("nativeLanguage"), text("Spanish")},
                                                {QStringLiteral("hasCompletedOnboarding"), completed}})
                          .toJson());
    // Closing writes the buffered text to disk, which has to happen before the program starts and
    // looks for its preferences.
    preferences.close();

    // The test learns menu titles and subtitles from the log alone, so it needs the debug output
    // of these two categories.
    QVERIFY(m_corvane.start(m_desktop, home, {},
                            {{QStringLiteral("QT_LOGGING_RULES"),
                              QStringLiteral("corvane.shell.debug=true\ncorvane.captions.ui.debug=true")}}));
}

// Tells the icon from the program's other windows by size: at most 64 by 64. On the second visit
// the 860 by 300 subtitle panel is open too and is passed over. The result is empty while no such
// window is visible, which lets callers poll.
QString TestLiveCaptionShell::trayIcon() const
{
    const QStringList windows =
        m_desktop.visibleWindows({QStringLiteral("--pid"), QString::number(m_corvane.processId())});
    for (const QString &window : windows) {
        const QRect rect = m_desktop.geometry(window);
        if (rect.width() <= 64 && rect.height() <= 64)
            return window;
    }
    return {};
}

// Searches from the newest line back and returns what follows the marker, so "Subtitle: a | b | c"
// gives "a | b | c". The marker may stand anywhere in the line, which allows for a logging prefix.
// No match gives an empty string.
QString TestLiveCaptionShell::lastLine(const QByteArray &marker) const
{
    const QList<QByteArray> lines = m_corvane.log().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->contains(marker))
            return QString::fromUtf8(it->mid(it->indexOf(marker) + marker.size())).remove(u'\r');
    }
    return {};
}

// Opens the tray menu, checks the caption item's title, and chooses it with the keyboard.
bool TestLiveCaptionShell::chooseLiveCaptionItem(const QString &expectedTitle)
{
    QString icon;
    if (!XDesktopSession::waitFor([&] { return !(icon = trayIcon()).isEmpty(); }))
        return false;
    const QRect rect = m_desktop.geometry(icon);
    m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()),
                       QString::number(rect.center().y()), QStringLiteral("click"), QStringLiteral("3")});
    // The menu's titles are logged whenever it is rebuilt; the item sits after the three actions.
    if (!XDesktopSession::waitFor([&] {
            // The separators on both sides make this an exact match: "Live Caption" is not found
            // in " | --- | Stop Live Caption | ".
            return lastLine("Status menu: ")
                .contains(QStringLiteral(" | --- | ") + expectedTitle + QStringLiteral(" | "));
        })) {
        qWarning().noquote() << "menu:" << lastLine("Status menu: ");
        return false;
    }
    // The log line gives the titles but does not say that the menu is on screen, hence the fixed
    // pause before the keys.
    QTest::qWait(300);
    // Moves the pointer away from the menu so that hovering does not change which item the keys
    // select.
    m_desktop.xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("700")});
    // Three Downs pass the three actions and the fourth reaches the caption item, as the separator
    // takes no selection. Another action above it needs another Down.
    m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("Down"),
                       QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                       QStringLiteral("Return")});
    // True means only that the keys were sent; the caller waits for the effect.
    return true;
}

void TestLiveCaptionShell::captionsFromTheTrayMenu()
{
    launch();
    QVERIFY(chooseLiveCaptionItem(QStringLiteral("Live Caption")));

    QStringList pickers;
    QVERIFY(XDesktopSession::waitFor([&] {
        // The name is a regular expression. Without the anchors it would also match "Live Caption
        // Subtitles".
        return !(pickers = m_desktop.visibleWindows({QStringLiteral("--name"), QStringLiteral("^Live Caption$")}))
                    .isEmpty();
    }));
    QCOMPARE(m_desktop.geometry(pickers.first()).size(), QSize(300, 420));
    QTest::qWait(300);
    shoot(QStringLiteral("live-caption-picker.png"));
    // --sync waits until the picker is active, so that Return reaches it and not another window.
    m_desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), pickers.first()});
    m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    QStringList panels;
    QVERIFY(XDesktopSession::waitFor([&] {
        return !(panels =
                     m_desktop.visibleWindows({QStringLiteral("--name"), QStringLiteral("^Live Caption Subtitles$")}))
                    .isEmpty();
    }));
    // Checked once without waiting: the picker has to be gone by the time the panel is visible.
    QVERIFY(m_desktop.visibleWindows({QStringLiteral("--name"), QStringLiteral("^Live Caption$")}).isEmpty());
    const QRect panel = m_desktop.geometry(panels.first());
    QCOMPARE(panel.size(), QSize(860, 300));
    // QRect counts the right edge as the last pixel inside. A centred panel covers x 82 to 941,
    // and (82 + 941) / 2 rounds down to 511, which is 1024 / 2 - 1.
    QCOMPARE(panel.center().x(), 1024 / 2 - 1);
    // bottom() is also the last row inside, so one is added: the panel ends at 718, 50 pixels
    // above the screen's lower edge.
    QCOMPARE(panel.bottom() + 1, 768 - 50);
    // Three empty fields: the panel is up and has no text yet. This has to be seen before any
    // speech is played.
    QVERIFY(XDesktopSession::waitFor([&] { return m_corvane.log().contains("Subtitle:  |  | "); }));
    QTest::qWait(500);
    shoot(QStringLiteral("live-caption-listening.png"));

    QVERIFY(m_sound.playRaw(PulseTestServer::speechSample()));
    QVERIFY2(
        XDesktopSession::waitFor([&] { return lastLine("Subtitle: ").contains(QStringLiteral("forward")); }, 60000),
        m_corvane.log().right(2000).constData());
    // The pair is installed: Apertium's Spanish follows the English.
    QVERIFY2(XDesktopSession::waitFor(
                 [&] { return !lastLine("Subtitle: ").section(QStringLiteral(" | "), 2).isEmpty(); }, 20000),
             qPrintable(lastLine("Subtitle: ")));
    QTest::qWait(300);
    shoot(QStringLiteral("live-caption-captions.png"));

    QVERIFY(chooseLiveCaptionItem(QStringLiteral("Stop Live Caption")));
    QVERIFY(XDesktopSession::waitFor([&] {
        return m_desktop.visibleWindows({QStringLiteral("--name"), QStringLiteral("^Live Caption Subtitles$")})
            .isEmpty();
    }));
    QVERIFY(XDesktopSession::waitFor(
        [&] { return lastLine("Status menu: ").contains(QStringLiteral(" | --- | Live Caption | ")); }));
}

// The test process opens no window itself, so it needs no display before initTestCase has started
// one.
QTEST_GUILESS_MAIN(TestLiveCaptionShell)
#include "tst_livecaptionshell.moc"
