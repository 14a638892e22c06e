/*
 * Checks how AppState loads, changes and stores its values, using real preferences in a user
 * folder that is reset before every test. Most tests put values into Preferences, build an
 * AppState directly or through relaunch(), and then compare getters, signal counts and the stored
 * values. A relaunch drops the shared instances first, so what the new state reports must have
 * come from storage or from defaults. References from Preferences::shared() or AppState::shared()
 * are therefore fetched again after such a reset.
 */
#include "core/AppState.h"
#include "platform/Preferences.h"
#include "support/PreferenceValues.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// What the next launch would see: the preferences read again from disk, a new AppState.
std::unique_ptr<AppState> relaunch(const QStringList &preferred = {QStringLiteral("en-US")})
{
    // The reset has to come before the construction, because the new state takes its stored values
    // while it is being built.
    SharedInstances::resetAll();
    return std::make_unique<AppState>(preferred);
}
}

// Qt Test runs the private slots as tests, except init(), which runs before them, and the _data
// slots, which supply rows to the test of the same name. Renaming one of a pair without the other
// leaves the test without its rows. Since Q_OBJECT is used in a .cpp file, the .moc include at the
// end is required.
class TestAppState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void defaultsWriteNothing();
    void fontSizeLoad_data();
    void fontSizeLoad();
    void fontSizeIsNotClamped();
    void languagesLoad();
    void shortcutLoad_data();
    void shortcutLoad();
    void assigningOneShortcutWritesAll();
    void writesAlwaysNotifiesOnChange();
    void transientFields();
    void valuesSurviveRelaunch();
    void defaultNativeLanguage_data();
    void defaultNativeLanguage();
    void sharedInstance();
};

void TestAppState::init()
{
    // Runs before each test and also before each data row, so a value stored by one row cannot
    // decide the result of the next.
    TestEnv::resetUserFolders();
}

void TestAppState::defaultsWriteNothing()
{
    AppState state({QStringLiteral("ja-JP")});
    QCOMPARE(state.isProcessing(), false);
    QCOMPARE(state.nativeLanguage(), QStringLiteral("Japanese"));
    QCOMPARE(state.learningLanguage(), QStringLiteral("English"));
    QCOMPARE(state.captionLanguage(), QStringLiteral("English"));
    QCOMPARE(state.resultPanelFontSize(), qint64(13));
    QCOMPARE(state.statusMessage(), QStringLiteral("Ready"));
    QCOMPARE(state.pendingTabIndex(), std::nullopt);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    QCOMPARE(state.refineShortcut(), (ShortcutBinding{14, 4}));
    QCOMPARE(state.translateShortcut(), (ShortcutBinding{14, 1}));
    QCOMPARE(state.screenshotTranslateShortcut(), (ShortcutBinding{14, 3}));
    // Building a state and reading its getters must not create the preferences file.
    QVERIFY(!QFile::exists(Preferences::standardFilePath()));

    // The default native language follows the languages of each start until it is assigned.
    QCOMPARE(relaunch({QStringLiteral("de-AT")})->nativeLanguage(), QStringLiteral("German"));
    // The derived language stays out of storage; had "Japanese" been stored by the first state,
    // the second start with de-AT could not have given "German".
    QVERIFY(!Preferences::shared().contains(QStringLiteral("nativeLanguage")));
}

// Accepted sizes run from 10 to 26 inclusive. The rows 9, 10, 26 and 27 pin both edges, and
// anything outside gives the default 13 rather than the nearest edge.
void TestAppState::fontSizeLoad_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<qint64>("loaded");
    QTest::newRow("none") << QVariant() << qint64(13);
    QTest::newRow("9") << QVariant::fromValue<qint64>(9) << qint64(13);
    QTest::newRow("10") << QVariant::fromValue<qint64>(10) << qint64(10);
    QTest::newRow("17") << QVariant::fromValue<qint64>(17) << qint64(17);
    QTest::newRow("26") << QVariant::fromValue<qint64>(26) << qint64(26);
    QTest::newRow("27") << QVariant::fromValue<qint64>(27) << qint64(13);
    QTest::newRow("negative") << QVariant::fromValue<qint64>(-14) << qint64(13);
    // The shift binds tighter than the |, so this is 2^40 + 14. Its low 32 bits are exactly 14, so
    // a load that narrowed to int before the range check would wrongly accept it.
    QTest::newRow("huge") << QVariant::fromValue<qint64>(Q_INT64_C(1) << 40 | 14) << qint64(13);
    // QVariant could convert this and the double below to 14, which is in range; expecting 13
    // shows that the stored type must be an integer.
    QTest::newRow("string 14") << QVariant(QStringLiteral("14")) << qint64(13);
    QTest::newRow("double 14") << QVariant(14.0) << qint64(13);
    QTest::newRow("bool") << QVariant(true) << qint64(13);
    QTest::newRow("data") << QVariant(QByteArray("14")) << qint64(13);
}

void TestAppState::fontSizeLoad()
{
    QFETCH(QVariant, stored);
    QFETCH(qint64, loaded);
    const QString key = QStringLiteral("resultPanelFontSize");
    // The type is kept as given, since the rows differ in type as much as in value. For the "none"
    // row the variant is invalid, and the key must still read back as invalid after the load.
    TestPreferenceValues::setTyped(Preferences::shared(), key, stored);
    const auto state = relaunch();
    QCOMPARE(state->resultPanelFontSize(), loaded);
    // Nothing is written back at load.
    QCOMPARE(Preferences::shared().value(key), stored);
}

void TestAppState::fontSizeIsNotClamped()
{
    AppState state(QStringList{});
    QSignalSpy changed(&state, &AppState::resultPanelFontSizeChanged);
    // The range applies only at load: the setter takes 30, signals once and stores it. The next
    // start rejects 30 and shows 13, while 30 remains in the preferences.
    state.setResultPanelFontSize(30);
    QCOMPARE(state.resultPanelFontSize(), qint64(30));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(relaunch()->resultPanelFontSize(), qint64(13));
    QCOMPARE(Preferences::shared().integer(QStringLiteral("resultPanelFontSize")), std::optional<qint64>(30));
}

void TestAppState::languagesLoad()
{
    Preferences &preferences = Preferences::shared();
    preferences.setString(QStringLiteral("nativeLanguage"), QString()); // an empty string stays empty
    preferences.setString(QStringLiteral("learningLanguage"), QStringLiteral("Klingon")); // kept though not listed
    preferences.setInteger(QStringLiteral("captionLanguage"), 3); // wrong type: default
    const auto state = relaunch({QStringLiteral("fr-FR")});
    QCOMPARE(state->nativeLanguage(), QString());
    QCOMPARE(state->learningLanguage(), QStringLiteral("Klingon"));
    QCOMPARE(state->captionLanguage(), QStringLiteral("English"));

    // With the key gone, the default from fr-FR applies, unlike the empty string above, which
    // counts as a stored value. The singleton is looked up again because relaunch() has reset it
    // since the first reference was taken.
    Preferences::shared().remove(QStringLiteral("nativeLanguage"));
    QCOMPARE(relaunch({QStringLiteral("fr-FR")})->nativeLanguage(), QStringLiteral("French"));
}

void TestAppState::shortcutLoad_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<ShortcutBinding>("loaded");
    QTest::newRow("valid") << QVariant(QByteArray(R"({"keyCode":15,"modifiers":9})")) << ShortcutBinding{15, 9};
    // The second hex escape ends before the g, which is not a hex digit, so the bytes are 1, 2 and
    // then "garbage".
    QTest::newRow("not JSON") << QVariant(QByteArray("\x01\x02garbage")) << ShortcutBinding::defaultRefine();
    // A binding is taken whole or not at all: the readable key code 15 is dropped along with the
    // missing modifiers.
    QTest::newRow("no modifiers") << QVariant(QByteArray(R"({"keyCode":15})")) << ShortcutBinding::defaultRefine();
    QTest::newRow("string keyCode") << QVariant(QByteArray(R"({"keyCode":"15","modifiers":9})"))
                                    << ShortcutBinding::defaultRefine();
    // The text matches the valid row, so only the stored type, string instead of bytes, causes the
    // default.
    QTest::newRow("a string, not data") << QVariant(QStringLiteral(R"({"keyCode":15,"modifiers":9})"))
                                        << ShortcutBinding::defaultRefine();
}

void TestAppState::shortcutLoad()
{
    QFETCH(QVariant, stored);
    QFETCH(ShortcutBinding, loaded);
    const QString key = QStringLiteral("refineShortcut");
    TestPreferenceValues::setTyped(Preferences::shared(), key, stored);
    const auto state = relaunch();
    QCOMPARE(state->refineShortcut(), loaded);
    // An unreadable refine binding must not affect the other shortcuts.
    QCOMPARE(state->translateShortcut(), ShortcutBinding::defaultTranslate());
    // What could not be read stays as it was until a shortcut is assigned.
    QCOMPARE(Preferences::shared().value(key), stored);
}

void TestAppState::assigningOneShortcutWritesAll()
{
    Preferences::shared().setData(QStringLiteral("refineShortcut"), QByteArray("broken"));
    const auto state = relaunch();
    QSignalSpy refineChanged(state.get(), &AppState::refineShortcutChanged);
    QSignalSpy translateChanged(state.get(), &AppState::translateShortcutChanged);
    // Assigning one shortcut stores all three. The broken refine entry had loaded as the default
    // {14, 4}, so that default now replaces the broken bytes, but its value in memory does not
    // change and its signal stays silent.
    state->setTranslateShortcut(ShortcutBinding{8, 5});
    QCOMPARE(translateChanged.count(), 1);
    QCOMPARE(refineChanged.count(), 0);

    // Dropping the instances makes the checks below read what reached storage, not what the old
    // instance held.
    SharedInstances::resetAll();
    Preferences &stored = Preferences::shared();
    // Compared byte for byte, so key order and the absence of spaces are part of the expected
    // format.
    QCOMPARE(stored.data(QStringLiteral("refineShortcut")),
             std::optional<QByteArray>(R"({"keyCode":14,"modifiers":4})"));
    QCOMPARE(stored.data(QStringLiteral("translateShortcut")),
             std::optional<QByteArray>(R"({"keyCode":8,"modifiers":5})"));
    QCOMPARE(stored.data(QStringLiteral("screenshotTranslateShortcut")),
             std::optional<QByteArray>(R"({"keyCode":14,"modifiers":3})"));
}

void TestAppState::writesAlwaysNotifiesOnChange()
{
    AppState state(QStringList{});
    Preferences &preferences = Preferences::shared();
    QSignalSpy native(&state, &AppState::nativeLanguageChanged);
    QSignalSpy size(&state, &AppState::resultPanelFontSizeChanged);
    QSignalSpy screenshot(&state, &AppState::screenshotTranslateShortcutChanged);

    // Equal values: written, nobody notified.
    state.setNativeLanguage(state.nativeLanguage());
    state.setResultPanelFontSize(13);
    state.setScreenshotTranslateShortcut(ShortcutBinding::defaultScreenshotTranslate());
    QCOMPARE(native.count(), 0);
    QCOMPARE(size.count(), 0);
    QCOMPARE(screenshot.count(), 0);
    // The empty language list gave "English" as a derived default; assigning that same value turns
    // it into a stored one.
    QCOMPARE(preferences.string(QStringLiteral("nativeLanguage")), std::optional<QString>(QStringLiteral("English")));
    QCOMPARE(preferences.integer(QStringLiteral("resultPanelFontSize")), std::optional<qint64>(13));
    // Refine was never assigned here; it was stored along with the screenshot shortcut.
    QVERIFY(preferences.data(QStringLiteral("refineShortcut")).has_value());

    // Changes: written and notified once each.
    state.setNativeLanguage(QStringLiteral("Korean"));
    state.setLearningLanguage(QStringLiteral("Spanish"));
    state.setCaptionLanguage(QStringLiteral("German"));
    state.setResultPanelFontSize(20);
    state.setScreenshotTranslateShortcut(ShortcutBinding{1, 3});
    // The learning and caption setters must not raise the native language signal, so one change
    // gives a count of one.
    QCOMPARE(native.count(), 1);
    QCOMPARE(size.count(), 1);
    QCOMPARE(screenshot.count(), 1);
    QCOMPARE(preferences.string(QStringLiteral("learningLanguage")), std::optional<QString>(QStringLiteral("Spanish")));
    QCOMPARE(preferences.string(QStringLiteral("captionLanguage")), std::optional<QString>(QStringLiteral("German")));

    // A binding differing only in meaningless modifier bits is a different value.
    state.setScreenshotTranslateShortcut(ShortcutBinding{1, 3 | 16});
    // 3 | 16 is 19, which differs from the current 3, so the count goes from 1 to 2.
    QCOMPARE(screenshot.count(), 2);
}

void TestAppState::transientFields()
{
    AppState state(QStringList{});
    QSignalSpy processing(&state, &AppState::isProcessingChanged);
    QSignalSpy status(&state, &AppState::statusMessageChanged);
    QSignalSpy pending(&state, &AppState::pendingTabIndexChanged);
    state.setProcessing(false);
    state.setStatusMessage(QStringLiteral("Ready"));
    state.setPendingTabIndex(std::nullopt);
    // Counts cannot be negative, so a sum of zero means that none of the three signalled.
    QCOMPARE(processing.count() + status.count() + pending.count(), 0);

    state.setProcessing(true);
    state.setStatusMessage(QStringLiteral("Refining..."));
    state.setPendingTabIndex(0); // 0 differs from absent
    state.setPendingTabIndex(0);
    // Reads through the meta-object. A variant holding an unrelated type would yield an empty
    // optional, so getting 0 also confirms the property's type.
    QCOMPARE(state.property("pendingTabIndex").value<std::optional<int>>(), std::optional<int>(0));
    state.setPendingTabIndex(std::nullopt);
    QCOMPARE(processing.count(), 1);
    QCOMPARE(status.count(), 1);
    // Absent to 0 and 0 back to absent are the two changes; the repeated 0 adds none.
    QCOMPARE(pending.count(), 2);
    QVERIFY(!QFile::exists(Preferences::standardFilePath()));
}

void TestAppState::valuesSurviveRelaunch()
{
    {
        // The inner scope destroys this state before the relaunch, as at the end of a real run.
        AppState state(QStringList{});
        state.setNativeLanguage(QStringLiteral("Thai"));
        state.setResultPanelFontSize(26);
        state.setRefineShortcut(ShortcutBinding{49, 15});
        state.setPendingTabIndex(2);
        state.setStatusMessage(QStringLiteral("Error occurred"));
    }
    // The preferred language "ko" must lose to the stored "Thai", while the tab index and status
    // message start over.
    const auto state = relaunch({QStringLiteral("ko")});
    QCOMPARE(state->nativeLanguage(), QStringLiteral("Thai"));
    QCOMPARE(state->resultPanelFontSize(), qint64(26));
    QCOMPARE(state->refineShortcut(), (ShortcutBinding{49, 15}));
    QCOMPARE(state->pendingTabIndex(), std::nullopt);
    QCOMPARE(state->statusMessage(), QStringLiteral("Ready"));
}

void TestAppState::defaultNativeLanguage_data()
{
    QTest::addColumn<QStringList>("preferred");
    // A plain literal streamed into a row is stored as a QString, so this column type must match
    // it.
    QTest::addColumn<QString>("language");
    QTest::newRow("zh-Hant-TW") << QStringList{"zh-Hant-TW"} << "Chinese (Traditional)";
    QTest::newRow("zh-HK") << QStringList{"zh-HK"} << "Chinese (Traditional)";
    QTest::newRow("zh-TW") << QStringList{"zh-TW"} << "Chinese (Traditional)";
    QTest::newRow("zh-Hans-CN") << QStringList{"zh-Hans-CN"} << "Chinese (Simplified)";
    QTest::newRow("zh") << QStringList{"zh"} << "Chinese (Simplified)";
    // Matching is case sensitive: "hant" is not recognised as the script, leaving plain "zh",
    // which means Simplified. "DE-de" below falls back to English for the same reason.
    QTest::newRow("zh-hant lower case") << QStringList{"zh-hant"} << "Chinese (Simplified)";
    QTest::newRow("pt-BR") << QStringList{"pt-BR"} << "Portuguese";
    QTest::newRow("fil-PH") << QStringList{"fil-PH"} << "English";
    QTest::newRow("empty list") << QStringList{} << "English";
    // "C" matches nothing, and the "de" after it is not tried.
    QTest::newRow("first entry only") << QStringList{"C", "de"} << "English";
    QTest::newRow("id") << QStringList{"id-ID", "en"} << "Indonesian";
    QTest::newRow("vi") << QStringList{"vi"} << "Vietnamese";
    QTest::newRow("sv-SE") << QStringList{"sv-SE"} << "Swedish";
    QTest::newRow("upper-case prefix") << QStringList{"DE-de"} << "English";
    // Shorter than a two-letter language code, so it must fall back without reading past the end.
    QTest::newRow("one letter") << QStringList{"e"} << "English";
}

void TestAppState::defaultNativeLanguage()
{
    QFETCH(QStringList, preferred);
    QFETCH(QString, language);
    QCOMPARE(AppState::defaultNativeLanguage(preferred), language);
}

void TestAppState::sharedInstance()
{
    // Stored before this test first asks for the shared state, which reads its values on creation.
    Preferences::shared().setString(QStringLiteral("captionLanguage"), QStringLiteral("Hindi"));
    AppState &shared = AppState::shared();
    QCOMPARE(&AppState::shared(), &shared);
    QCOMPARE(shared.captionLanguage(), QStringLiteral("Hindi"));
    shared.setCaptionLanguage(QStringLiteral("Dutch"));
    SharedInstances::resetAll();
    // The reset ends the old shared state, so this call creates another one, and "Dutch" can only
    // come from storage.
    QCOMPARE(AppState::shared().captionLanguage(), QStringLiteral("Dutch"));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
