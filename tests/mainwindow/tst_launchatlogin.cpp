/*
 * Checks starting at login by writing, reading and spoiling a real desktop entry below the test's
 * own config folder. The path of the program is first escaped into an Exec value, which must
 * appear unchanged as one line of the entry text; switching on writes such an entry, and
 * isEnabled() judges by what is on disk. Because the file is the only state these tests look at,
 * init() clears the user folders before each test and each data row. The last two tests make
 * writing fail and expect an error text and a state that still reads as disabled.
 */
#include "support/testenv.h"

#include "mainwindow/LaunchAtLogin.h"
#include "support/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

class TestLaunchAtLogin : public QObject
{
    Q_OBJECT

private:
    // Worked out without entryPath(), so the failure tests can prepare the folder beforehand. They
    // rely on both giving the same place, which the first test pins down.
    static QString autostartFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    }

    // A missing or unreadable file gives an empty text, so the caller's checks on its contents
    // fail.
    static QString readEntry()
    {
        QFile file(LaunchAtLogin::entryPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

private Q_SLOTS:
    void init() { TestEnv::resetUserFolders(); }

    void entryIsInTheUsersAutostartFolder()
    {
        // The expected path starts at the test root, so an entry aimed at the real user's folder
        // fails here before others rely on it.
        QCOMPARE(LaunchAtLogin::entryPath(),
                 TestEnv::root() + QStringLiteral("/config/autostart/com.dunvik.corvane.desktop"));
    }

    // Any path must reach the launcher unchanged: quoted as one argument, with the argument
    // escapes and then the string escapes of a desktop entry value.
    void execValueQuotesThePath_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/corvane") << QStringLiteral("\"/usr/bin/corvane\"");
        QTest::newRow("space") << QStringLiteral("/opt/My Apps/corvane") << QStringLiteral("\"/opt/My Apps/corvane\"");
        // The argument escape turns $ into \$, and the string escape then doubles that backslash:
        // \\$ in the file.
        QTest::newRow("dollar") << QStringLiteral("/tmp/$HOME/corvane") << QStringLiteral("\"/tmp/\\\\$HOME/corvane\"");
        // Each of the two passes doubles it: one backslash becomes two, then four.
        QTest::newRow("backslash") << QStringLiteral("/tmp/a\\b") << QStringLiteral("\"/tmp/a\\\\\\\\b\"");
        QTest::newRow("double quote") << QStringLiteral("/tmp/say \"hi\"")
                                      << QStringLiteral("\"/tmp/say \\\\\"hi\\\\\"\"");
        QTest::newRow("backtick") << QStringLiteral("/tmp/`id`") << QStringLiteral("\"/tmp/\\\\`id\\\\`\"");
        // A percent sign is doubled and gets no backslash, so %f is not taken for a file argument.
        QTest::newRow("percent is no field code") << QStringLiteral("/tmp/100%f") << QStringLiteral("\"/tmp/100%%f\"");
        // Only the string escape applies: the line break becomes a backslash and an n, which keeps
        // the value on one line.
        QTest::newRow("newline") << QStringLiteral("/tmp/a\nb") << QStringLiteral("\"/tmp/a\\nb\"");
        // Within the quotes a semicolon, spaces and a tilde have no special meaning, so they stay
        // as they are.
        QTest::newRow("semicolon") << QStringLiteral("/tmp/a;rm -rf ~") << QStringLiteral("\"/tmp/a;rm -rf ~\"");
    }

    void execValueQuotesThePath()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(LaunchAtLogin::execValue(program), exec);
        const QString entry = LaunchAtLogin::entryText(program);
        QVERIFY(!entry.contains(QLatin1Char('\n') + QStringLiteral("Exec=corvane")));
        // A line break in the path must not open a second Exec line; the newline row would show
        // it.
        QCOMPARE(entry.count(QStringLiteral("\nExec=")), 1);
        // The line breaks on both sides make this a match of the whole line, so nothing may follow
        // the closing quote.
        QVERIFY(entry.contains(QStringLiteral("\nExec=") + exec + QLatin1Char('\n')));
    }

    void enableWritesTheEntryAndDisableRemovesIt()
    {
        QVERIFY(!LaunchAtLogin::isEnabled());
        QString error;
        QVERIFY2(LaunchAtLogin::setEnabled(true, &error), qPrintable(error));
        QVERIFY(LaunchAtLogin::isEnabled());
        const QString entry = readEntry();
        QVERIFY(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(entry.contains(QStringLiteral("\nType=Application\n")));
        QVERIFY(entry.contains(QStringLiteral("\nName=Corvane\n")));
        // The expected value comes from the running program's own path, so the test does not
        // depend on where it was built.
        QVERIFY(entry.contains(QStringLiteral("\nExec=") + LaunchAtLogin::execValue(LaunchAtLogin::programPath())
                               + QLatin1Char('\n')));
        // A relative path would depend on the folder the login session happens to start in.
        QVERIFY(QFileInfo(LaunchAtLogin::programPath()).isAbsolute());

        QVERIFY(LaunchAtLogin::setEnabled(false));
        // Switching off deletes the file; it does not merely mark the entry as hidden.
        QVERIFY(!QFileInfo::exists(LaunchAtLogin::entryPath()));
        QVERIFY(!LaunchAtLogin::isEnabled());
        // Removing what is not there is no failure.
        QVERIFY(LaunchAtLogin::setEnabled(false));
    }

    // The file exists in all four rows, so isEnabled() has to read the keys: either key can switch
    // the entry off, and its opposite value leaves it on.
    void switchedOffEntryCountsAsDisabled_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("hidden") << QStringLiteral("Hidden=true") << false;
        QTest::newRow("gnome off") << QStringLiteral("X-GNOME-Autostart-enabled=false") << false;
        QTest::newRow("gnome on") << QStringLiteral("X-GNOME-Autostart-enabled=true") << true;
        QTest::newRow("hidden false") << QStringLiteral("Hidden=false") << true;
    }

    void switchedOffEntryCountsAsDisabled()
    {
        QFETCH(QString, line);
        QFETCH(bool, enabled);
        QVERIFY(LaunchAtLogin::setEnabled(true));
        QFile file(LaunchAtLogin::entryPath());
        // Appending keeps the written entry whole. That entry has to end with a line break, or the
        // added key would run into its last line.
        QVERIFY(file.open(QIODevice::Append));
        file.write(line.toUtf8() + '\n');
        // Closing flushes the buffer; until then isEnabled() might read the file without the new
        // line.
        file.close();
        QCOMPARE(LaunchAtLogin::isEnabled(), enabled);
    }

    void failureIsReported()
    {
        // A file where the folder belongs: the entry cannot be written (also as root).
        QDir().mkpath(QFileInfo(autostartFolder()).absolutePath());
        QFile blocker(autostartFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        QVERIFY(!LaunchAtLogin::setEnabled(true, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!LaunchAtLogin::isEnabled());
    }

    // A full disk leaves no cut-off entry behind to start a broken command at the next login.
    void fullDiskLeavesNoEntry()
    {
        QVERIFY(QDir().mkpath(autostartFolder()));
        QString error;
        {
            // The inner block ends this object's life before the folder is inspected.
            FullDiskScope full(autostartFolder(), 50);
            QVERIFY(!LaunchAtLogin::setEnabled(true, &error));
        }
        QVERIFY(!error.isEmpty());
        // Hidden files count too, so a leftover temporary file with a leading dot also fails the
        // test. The entries . and .. are left out, since they would make any folder look filled.
        QVERIFY(QDir(autostartFolder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(!LaunchAtLogin::isEnabled());
    }
};

QTEST_MAIN(TestLaunchAtLogin)
#include "tst_launchatlogin.moc"
