/*
 * Checks that a preferences store keeps typed values on disk and loses nothing when the file, the
 * disk or a value is bad. The tests write through one Preferences object, or put raw bytes in its
 * place, and then read with a new object or straight from the file, so that what was saved is told
 * apart from what is held in memory. Expected warnings are announced before the call that logs
 * them. Signals are watched by spies made after construction, so they see what later changes
 * report and not what loading did.
 */
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "platform/SharedInstance.h"
#include "support/FixedClock.h"
#include "support/FullDisk.h"
#include "support/PreferenceValues.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

class TestPreferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void valuesKeepTheirTypeAcrossInstances_data();
    void valuesKeepTheirTypeAcrossInstances();
    void wrongTypeReadsAsAbsent();
    void brokenFileIsMovedAsideNotOverwritten_data();
    void brokenFileIsMovedAsideNotOverwritten();
    void secondBrokenFileInTheSameSecondKeepsTheFirst();
    void unreadableFileIsNotOverwritten();
    void oddEntryIsSkippedOthersLoad();
    void oddEntryIsKeptUntilReplaced_data();
    void oddEntryIsKeptUntilReplaced();
    void removeAndStandardPath();
    void fullDiskKeepsEverySetting_data();
    void fullDiskKeepsEverySetting();
    void plantedFileIsNotFollowed();
    void largeValueIsRefusedWhenSet_data();
    void largeValueIsRefusedWhenSet();
    void largeValueInTheFileIsLeftOutAndKept();
    void userBackupBesideThePreferencesIsKept();

private:
    // Shared by several tests, which stay apart by using different file names. Tests that count
    // the files in a folder, or fill its disk, make a temporary folder of their own.
    QTemporaryDir m_dir;
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
};

void TestPreferences::valuesKeepTheirTypeAcrossInstances_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::newRow("string") << QVariant(QStringLiteral("Chinese (Traditional) ✓")) << int(Preferences::Type::String);
    // An empty string is a value: it must come back as a String entry and not as an absent key.
    QTest::newRow("empty string") << QVariant(QString()) << int(Preferences::Type::String);
    QTest::newRow("integer") << QVariant::fromValue<qint64>(13) << int(Preferences::Type::Integer);
    // 2^52 does not fit in 32 bits but is still exact as a double, so a loss at either the 32-bit
    // or the floating-point step would show.
    QTest::newRow("large integer") << QVariant::fromValue<qint64>(Q_INT64_C(1) << 52)
                                   << int(Preferences::Type::Integer);
    // A whole number on purpose: only the stored type tells 14.0 from the integer 14.
    QTest::newRow("double") << QVariant(14.0) << int(Preferences::Type::Double);
    QTest::newRow("bool") << QVariant(false) << int(Preferences::Type::Bool);
    // The zero byte and 0xff are neither plain text nor valid UTF-8, so they survive only if data
    // is encoded for JSON. The literal macro takes its length from the array, so the zero byte
    // does not end it.
    QTest::newRow("data") << QVariant(QByteArrayLiteral("{\"keyCode\":14,\"modifiers\":4}\0\xff"))
                          << int(Preferences::Type::Data);
}

void TestPreferences::valuesKeepTheirTypeAcrossInstances()
{
    QFETCH(QVariant, value);
    QFETCH(int, type);
    const QString file = path("roundtrip.json");
    // The rows share one file name, so what the previous row stored has to go first.
    QFile::remove(file);
    {
        // The writing object is gone before the file is read again, so the values below can come
        // only from disk.
        Preferences prefs(file);
        TestPreferenceValues::setTyped(prefs, "k", value);
    }
    Preferences reread(file);
    QCOMPARE(reread.typeOf("k"), std::optional(Preferences::Type(type)));
    QCOMPARE(reread.value("k"), value);
    QVERIFY(!QFile::exists(file + ".tmp"));
}

void TestPreferences::wrongTypeReadsAsAbsent()
{
    Preferences prefs(path("types.json"));
    prefs.setString("resultPanelFontSize", "14");
    // Reading does not convert: the text "14" is no integer, and further down neither is the
    // double 14.0, although it is whole. The entry itself stays readable under its own type.
    QCOMPARE(prefs.integer("resultPanelFontSize"), std::nullopt);
    QCOMPARE(prefs.string("resultPanelFontSize"), std::optional<QString>("14"));
    prefs.setReal("size", 14.0);
    QCOMPARE(prefs.integer("size"), std::nullopt);
    QVERIFY(!prefs.data("missing"));
}

void TestPreferences::brokenFileIsMovedAsideNotOverwritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << QByteArray("{\"nativeLanguage\": {\"type\": \"string\", \"val");
    // Valid JSON, but the root has to be an object, so it counts as broken too.
    QTest::newRow("array") << QByteArray("[1, 2]");
    // The length is given because the content starts with a zero byte, where a plain C string
    // would end: 2 control bytes and 7 letters make 9.
    QTest::newRow("binary") << QByteArray("\x00\x01garbage", 9);
}

void TestPreferences::brokenFileIsMovedAsideNotOverwritten()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString file = dir.filePath("preferences.json");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("^\\[Corvane\\] Preferences file did not parse .*moved it to .*\\.damaged-"));
    // The expected message above is used up by its first match, so a second warning about
    // preferences fails the test. That covers the later Preferences(file) as well, which must find
    // a file that parses.
    QTest::failOnWarning(QRegularExpression("preferences|Preferences")); // reported once
    Preferences prefs(file);
    QVERIFY(!prefs.movedAsidePath().isEmpty());
    QVERIFY(!prefs.contains("nativeLanguage"));

    prefs.setString("nativeLanguage", "French");
    // The damaged bytes are compared after a save, so a save that wrote over the moved file would
    // be caught.
    QFile aside(prefs.movedAsidePath());
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    QCOMPARE(Preferences(file).string("nativeLanguage"), std::optional<QString>("French"));
}

void TestPreferences::secondBrokenFileInTheSameSecondKeepsTheFirst()
{
    // With the clock held still, both damaged files ask for the same name, which ends in
    // 20260310-043000. The second must get the suffix -2 instead of replacing the first.
    Clock::setInstance(new FixedClock(QDateTime(QDate(2026, 3, 10), QTime(4, 30), QTimeZone::utc())));
    QTemporaryDir dir;
    const QString file = dir.filePath("preferences.json");
    QStringList asides;
    for (const QByteArray &content : {QByteArray("{first"), QByteArray("{second")}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not parse"));
        // Constructing the temporary is enough to move the file away. That leaves the name free,
        // and the next round creates a new file there.
        asides << Preferences(file).movedAsidePath();
    }
    // Done ahead of the comparisons, because a failing QCOMPARE returns at once and would leave
    // the fixed clock to the tests that follow.
    Clock::resetInstance();
    QCOMPARE(asides, (QStringList{file + ".damaged-20260310-043000", file + ".damaged-20260310-043000-2"}));
    QFile first(asides.first());
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), QByteArray("{first"));
}

void TestPreferences::unreadableFileIsNotOverwritten()
{
    // A socket cannot be opened as a file, even by root: the store sees a file it cannot read.
    QTemporaryDir dir;
    // The server has to outlive the checks: the socket file is there while it listens. An absolute
    // path given to listen is used as it stands, so fullServerName is the path the store opens.
    QLocalServer server;
    QVERIFY(server.listen(dir.filePath("preferences.json")));
    const QString file = server.fullServerName();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^\\[Corvane\\] Cannot read preferences .*changes will not be saved$"));
    Preferences prefs(file);
    prefs.setString("nativeLanguage", "French");
    QCOMPARE(prefs.string("nativeLanguage"), std::optional<QString>("French")); // kept for this run
    QVERIFY(!QFileInfo(file).isFile()); // the socket is still there, not replaced by a new file
}

void TestPreferences::oddEntryIsSkippedOthersLoad()
{
    const QString file = path("odd.json");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Entry a names a type its value does not have, and c has no type at all. The good entry b
    // sits between them, so loading must go on after a bad one.
    f.write(R"({"a": {"type": "integer", "value": "x"}, "b": {"type": "string", "value": "ok"}, "c": 5})");
    f.close();
    QTest::ignoreMessage(QtWarningMsg, "[Corvane] Ignoring preference a of unknown form");
    QTest::ignoreMessage(QtWarningMsg, "[Corvane] Ignoring preference c of unknown form");
    Preferences prefs(file);
    QVERIFY(!prefs.contains("a"));
    QCOMPARE(prefs.string("b"), std::optional<QString>("ok"));
    // The file parsed as a whole, so it stays in place; moving aside is for files of which nothing
    // can be read.
    QVERIFY(prefs.movedAsidePath().isEmpty());
}

void TestPreferences::oddEntryIsKeptUntilReplaced_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("integer holding text") << QByteArray(R"({"type":"integer","value":"x"})");
    // Must not be rounded or cut to 14, since the next save would then lose the fraction.
    QTest::newRow("integer with a fraction") << QByteArray(R"({"type":"integer","value":14.5})");
    // A valid JSON number far beyond the range of qint64, about 9.2e18, so it has to be checked
    // before it is converted.
    QTest::newRow("integer out of range") << QByteArray(R"({"type":"integer","value":1e300})");
    QTest::newRow("data not Base64") << QByteArray(R"({"type":"data","value":"not base64!"})");
    // A well-formed entry whose type this store does not know; dropping it would lose the setting
    // for a program that does.
    QTest::newRow("type from a newer version") << QByteArray(R"({"type":"date","value":726842096.5})");
    QTest::newRow("bare value") << QByteArray("5");
}

void TestPreferences::oddEntryIsKeptUntilReplaced()
{
    QFETCH(QByteArray, entry);
    QTemporaryDir dir;
    const QString file = dir.filePath("preferences.json");
    // A QVERIFY that fails in here returns from the lambda only; the test is marked as failed but
    // runs on.
    const auto writeFile = [&] {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"odd":)" + entry + "}");
    };
    // Reads the JSON itself, past Preferences, which reports such an entry as absent. Comparing
    // parsed values leaves spacing and key order out of it.
    const auto storedOdd = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object().value("odd")
                                           : QJsonValue(QJsonValue::Undefined);
    };
    const QJsonValue original = QJsonDocument::fromJson(R"({"odd":)" + entry + "}").object().value("odd");
    writeFile();

    QTest::ignoreMessage(QtWarningMsg, "[Corvane] Ignoring preference odd of unknown form");
    {
        Preferences prefs(file);
        QVERIFY(!prefs.contains("odd"));
        QCOMPARE(prefs.integer("odd"), std::nullopt);
        QCOMPARE(prefs.data("odd"), std::nullopt);
        // Saving another key writes the unread entry back as it was.
        prefs.setString("other", "x");
        QCOMPARE(storedOdd(), original);
        // Setting the key itself replaces it.
        prefs.setInteger("odd", 12);
    }
    QCOMPARE(Preferences(file).integer("odd"), std::optional<qint64>(12));

    // The odd entry is put back over the 12 just stored, so that remove is tried on an entry that
    // was never read. Absent to readers, it must still be deleted from the file.
    writeFile();
    QTest::ignoreMessage(QtWarningMsg, "[Corvane] Ignoring preference odd of unknown form");
    Preferences(file).remove("odd");
    QVERIFY(storedOdd().isUndefined());
}

void TestPreferences::removeAndStandardPath()
{
    TestEnv::resetUserFolders();
    QCOMPARE(Preferences::standardFilePath(), TestEnv::root() + "/config/com.dunvik.corvane/preferences.json");
    Preferences::shared().setBool("hasCompletedOnboarding", true);
    // Nothing is flushed in between: setting a value has already written the file when the call
    // returns.
    QVERIFY(QFile::exists(Preferences::standardFilePath()));
    Preferences::shared().remove("hasCompletedOnboarding");
    SharedInstances::resetAll();
    QVERIFY(!Preferences::shared().contains("hasCompletedOnboarding"));
}

void TestPreferences::fullDiskKeepsEverySetting_data()
{
    QTest::addColumn<qint64>("freeBytes");
    QTest::newRow("nothing free") << qint64(0);
    // Room for a beginning but not for the whole: the new value alone has 400 characters. A store
    // that wrote straight into its file would leave it cut off.
    QTest::newRow("a short write") << qint64(64);
}

// A change that does not fit leaves the file as it was, the change in effect, and says so.
void TestPreferences::fullDiskKeepsEverySetting()
{
    QFETCH(qint64, freeBytes);
    QTemporaryDir dir;
    const QString file = dir.filePath("preferences.json");
    {
        Preferences prefs(file);
        prefs.setString("nativeLanguage", "French");
        prefs.setInteger("resultPanelFontSize", 15);
    }
    QFile stored(file);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    // The bytes on disk before the change that fails, for comparison afterwards.
    const QByteArray before = stored.readAll();
    stored.close();

    Preferences prefs(file);
    QSignalSpy failed(&prefs, &Preferences::saveFailed);
    {
        // The shortage lasts only for this block, so that the checks below run on a normal disk
        // again.
        FullDiskScope full(dir.path(), freeBytes);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[Corvane\\] Cannot write preferences "));
        prefs.setString("learningLanguage", QString(400, QLatin1Char('x')));
    }
    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.first().first().toString().isEmpty());
    // The object keeps the new value although the file does not have it; the new object further
    // down reads just the two old settings.
    QCOMPARE(prefs.string("learningLanguage"), std::optional<QString>(QString(400, QLatin1Char('x'))));
    // Opening again looks the name up afresh, so a file put in the place of the old one would be
    // read here too.
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), before);
    // Only preferences.json may remain. Hidden files are counted so that a partly written
    // temporary file with a leading dot is not missed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    Preferences reread(file);
    QCOMPARE(reread.string("nativeLanguage"), std::optional<QString>("French"));
    QCOMPARE(reread.integer("resultPanelFontSize"), std::optional<qint64>(15));
    QVERIFY(reread.movedAsidePath().isEmpty());
}

// A link in the file's place is neither read nor written through.
void TestPreferences::plantedFileIsNotFollowed()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString target = outside.filePath("elsewhere.json");
    {
        // The target is a valid preferences file, so if the link were followed the store would
        // load German and the check for an absent key would fail.
        Preferences elsewhere(target);
        elsewhere.setString("nativeLanguage", "German");
    }
    QFile original(target);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    const QString file = dir.filePath("preferences.json");
    QVERIFY(QFile::link(target, file));

    // The same answer as for a file that cannot be read: the store starts empty and saves nothing,
    // and a later change raises saveFailed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[Corvane\\] Cannot read preferences .*not be saved"));
    Preferences prefs(file);
    QVERIFY(!prefs.contains("nativeLanguage"));
    QSignalSpy failed(&prefs, &Preferences::saveFailed);
    prefs.setString("nativeLanguage", "French");
    QCOMPARE(failed.count(), 1);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), before);
    // Replacing the link with a regular file would leave the target untouched as well, so the link
    // itself is checked too.
    QVERIFY(QFileInfo(file).isSymLink());
}

void TestPreferences::largeValueIsRefusedWhenSet_data()
{
    QTest::addColumn<bool>("asBytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stored");
    const qint64 limit = Preferences::MaxValueBytes;
    QTest::newRow("16 MB string") << false << QString(16 * 1024 * 1024, u'x') << false;
    QTest::newRow("16 MB of bytes") << true << QString(16 * 1024 * 1024, u'x') << false;
    // The euro sign takes one QChar but three bytes in UTF-8. With a limit of 65536 that is 65536
    // / 3 + 1 = 21846 characters and 65538 bytes, so counting characters would let it through.
    QTest::newRow("string over the limit only in UTF-8") << false << QString(limit / 3 + 1, QChar(0x20ac)) << false;
    // One byte per character, so exactly the limit, which is still allowed.
    QTest::newRow("string at the limit") << false << QString(limit, u'x') << true;
    // Bytes are measured as Base64, four characters for every three bytes: 49152 bytes become
    // exactly 65536. One byte more starts another group and makes 65540.
    QTest::newRow("bytes at the limit as stored") << true << QString(limit / 4 * 3, u'x') << true;
    QTest::newRow("bytes one over as stored") << true << QString(limit / 4 * 3 + 1, u'x') << false;
}

void TestPreferences::largeValueIsRefusedWhenSet()
{
    QFETCH(bool, asBytes);
    QFETCH(QString, text);
    QFETCH(bool, stored);
    // The row's name is part of the file name, so no row starts with the settings of another.
    const QString file = m_dir.filePath(QStringLiteral("large-%1.json").arg(QTest::currentDataTag()));
    Preferences prefs(file);
    QSignalSpy refused(&prefs, &Preferences::valueRefused);
    QSignalSpy failed(&prefs, &Preferences::saveFailed);
    // Small values come first under both keys, so that a refusal can be seen to leave them alone.
    prefs.setString("nativeLanguage", "French");
    prefs.setData("refineShortcut", "{}");
    const bool set =
        asBytes ? prefs.setData("refineShortcut", text.toLatin1()) : prefs.setString("nativeLanguage", text);
    QCOMPARE(set, stored);
    // A refusal is not a failed save: it has its own signal, and saveFailed stays quiet for
    // accepted and refused values alike.
    QCOMPARE(failed.size(), 0);
    if (stored) {
        QCOMPARE(refused.size(), 0);
        return;
    }
    // Not stored, nor written: the key keeps what it had, and later changes write a small file.
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().at(0).toString(),
             asBytes ? QStringLiteral("refineShortcut") : QStringLiteral("nativeLanguage"));
    QVERIFY(refused.first().at(1).toString().contains(QStringLiteral("was not stored")));
    QCOMPARE(prefs.string("nativeLanguage"), std::optional<QString>("French"));
    QCOMPARE(prefs.data("refineShortcut"), std::optional<QByteArray>("{}"));
    prefs.setBool("hasCompletedOnboarding", true);
    // The row's text must not reach the disk with a later save either; even the smallest refused
    // one is far larger than 1024 bytes.
    QVERIFY(QFileInfo(file).size() < 1024);
    const Preferences reread(file);
    QCOMPARE(reread.string("nativeLanguage"), std::optional<QString>("French"));
}

void TestPreferences::largeValueInTheFileIsLeftOutAndKept()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("preferences.json"));
    QJsonObject root;
    root.insert("nativeLanguage", QJsonObject{{"type", "string"}, {"value", "French"}});
    // 4 MiB under one key in a file that otherwise parses: this entry alone is left out, and the
    // language beside it still loads.
    root.insert("note", QJsonObject{{"type", "string"}, {"value", QString(4 * 1024 * 1024, u'x')}});
    const QByteArray original = QJsonDocument(root).toJson();
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A short write would leave broken JSON, which takes another path through the store, so
        // the full length is checked.
        QCOMPARE(f.write(original), original.size());
    }
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^\\[Corvane\\] Preferences note are over 65536 bytes and are left out"));
    Preferences prefs(file);
    QVERIFY(!prefs.contains("note"));
    QCOMPARE(prefs.string("nativeLanguage"), std::optional<QString>("French"));
    // The file as it was is kept beside it, and later changes write a small file.
    const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("preferences.json.damaged-*")}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QFile copy(dir.filePath(kept.first()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // The copy is of the whole file, byte for byte. It has to be, as the large entry is not
    // written back the way small odd entries are, and lives on only there.
    QCOMPARE(copy.readAll(), original);
    prefs.setBool("hasCompletedOnboarding", true);
    QVERIFY(QFileInfo(file).size() < 1024);
    QCOMPARE(Preferences(file).string("nativeLanguage"), std::optional<QString>("French"));
}

void TestPreferences::userBackupBesideThePreferencesIsKept()
{
    // The user's copy, named as a temporary file of earlier versions could be, from long ago.
    const QString file = m_dir.filePath(QStringLiteral("kept/preferences.json"));
    // The files below are written with QFile, which does not create missing folders.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    const QString backup = file + QStringLiteral(".backup");
    const QString leftover = file + QStringLiteral(".corvane-tmp-Qx7Rt2");
    // Both files have the same content and age, so only the name can decide which one goes.
    for (const QString &path : {backup, leftover}) {
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QVERIFY(copy.write("{\"nativeLanguage\": {\"type\": \"string\", \"value\": \"German\"}}") > 0);
        copy.close();
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
        // The time is set after the content is written and closed, since writing would set it to
        // now. ReadWrite opens the file without emptying it.
        QVERIFY(copy.open(QIODevice::ReadWrite) && copy.setFileTime(old, QFileDevice::FileModificationTime));
    }
    Preferences prefs(file);
    prefs.setString("nativeLanguage", "French");
    // Checked after both loading and a save, so cleaning up at either point must spare the backup
    // and take the leftover.
    QVERIFY(QFileInfo::exists(backup));
    QVERIFY(!QFileInfo::exists(leftover));
}

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
