/*
 * Drives KeyboardShortcutManager with a fake key grabber, so no real keyboard or desktop is
 * needed. Bindings are set on an AppState, start() makes the manager take them from the fake, and
 * a simulated press comes back as a signal once the event loop runs. The tests check which action
 * wins, when keys are held or released, and what is reported when a key is refused. Grabs and
 * reports are checked straight after the call that changes them, whereas signals for presses have
 * to be waited for.
 */
#include "app/shortcuts/KeyboardShortcutManager.h"
#include "core/AppState.h"
#include "platform/Unavailable.h"
#include "support/ShellFakes.h"
#include "support/testenv.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using Action = KeyboardShortcutManager::Action;
using Mods = ShortcutBinding::Modifiers;
using Combination = GlobalShortcuts::Combination;

namespace {
// Modifiers come in two forms here: these raw bits go to actionFor() and handleKeyDown(), while
// Mods values go into bindings and to the fake's press().
constexpr quint64 kCommand = ShortcutBinding::CommandFlag;
constexpr quint64 kShift = ShortcutBinding::ShiftFlag;
constexpr quint64 kOption = ShortcutBinding::OptionFlag;
constexpr quint64 kControl = ShortcutBinding::ControlFlag;
// These three bits are not part of a binding. Matching has to ignore them, or a shortcut would
// stop working while Caps Lock is on.
constexpr quint64 kCapsLock = 0x10000;
constexpr quint64 kNumericPad = 0x200000;
constexpr quint64 kFn = 0x800000;
} // namespace

class TestKeyboardShortcutManager : public QObject
{
    Q_OBJECT

private:
    // Member order matters: the manager is built from the state and the fake, so both come before
    // it, and it is destroyed before the state it uses.
    struct Fixture
    {
        AppState state{QStringList{QStringLiteral("en")}};
        // The manager's unique_ptr owns the fake. This plain pointer only lets a test reach it and
        // must not be deleted or used after the manager is gone.
        FakeGlobalShortcuts *fake = new FakeGlobalShortcuts;
        KeyboardShortcutManager manager{state, std::unique_ptr<GlobalShortcuts>(fake)};
    };

private Q_SLOTS:
    // Qt Test runs init() before each test function and each data row, so every case starts from
    // reset user folders.
    void init() { TestEnv::resetUserFolders(); }
    void matchOrder_data();
    void matchOrder();
    void pressesBecomeSignalsAfterTheEvent();
    void panelShowingUnpinnedOnlySwitches_data();
    void panelShowingUnpinnedOnlySwitches();
    void autoRepeatTriggersAgain();
    void recordingReleasesTheKeys();
    void changedBindingIsTakenAtOnce();
    void equalBindingsShareOneGrab();
    void activeInstance();
    void refusedShortcutIsReported();
    void unavailableDesktop();
};

void TestKeyboardShortcutManager::matchOrder_data()
{
    QTest::addColumn<ShortcutBinding>("refine");
    QTest::addColumn<ShortcutBinding>("screenshot");
    QTest::addColumn<ShortcutBinding>("translate");
    QTest::addColumn<qint64>("keyCode");
    QTest::addColumn<quint64>("flags");
    QTest::addColumn<int>("action"); // -1: none

    // As the first rows show, the three defaults share key 14 and differ only in modifiers: Option
    // refines, Command translates, Shift with Command takes a screenshot.
    const ShortcutBinding r = ShortcutBinding::defaultRefine();
    const ShortcutBinding s = ShortcutBinding::defaultScreenshotTranslate();
    const ShortcutBinding t = ShortcutBinding::defaultTranslate();
    QTest::newRow("refine") << r << s << t << qint64(14) << kOption << int(Action::Refine);
    QTest::newRow("translate") << r << s << t << qint64(14) << kCommand << int(Action::Translate);
    QTest::newRow("screenshot") << r << s << t << qint64(14) << (kShift | kCommand) << int(Action::ScreenshotTranslate);
    QTest::newRow("caps lock ignored") << r << s << t << qint64(14) << (kCommand | kCapsLock) << int(Action::Translate);
    // Modifiers must match exactly. Option with Command contains both the refine and the translate
    // modifiers, but triggers neither.
    QTest::newRow("extra modifier") << r << s << t << qint64(14) << (kOption | kCommand) << -1;
    QTest::newRow("other key") << r << s << t << qint64(15) << kOption << -1;
    QTest::newRow("no modifier") << r << s << t << qint64(14) << quint64(0) << -1;
    // The arrow press carries the pad and fn bits besides Control, and must still match a binding
    // that names Control alone.
    const ShortcutBinding arrow{126, Mods(Mods::Control)};
    QTest::newRow("arrow with pad and fn flags")
        << arrow << s << t << qint64(126) << (kControl | kNumericPad | kFn) << int(Action::Refine);
    // The last three rows give several actions the same binding and so fix the order of
    // precedence: refine, then screenshot, then translate.
    QTest::newRow("all equal: refine wins") << r << r << r << qint64(14) << kOption << int(Action::Refine);
    QTest::newRow("screenshot over translate")
        << r << t << t << qint64(14) << kCommand << int(Action::ScreenshotTranslate);
    QTest::newRow("refine over translate") << t << s << t << qint64(14) << kCommand << int(Action::Refine);
}

void TestKeyboardShortcutManager::matchOrder()
{
    QFETCH(ShortcutBinding, refine);
    QFETCH(ShortcutBinding, screenshot);
    QFETCH(ShortcutBinding, translate);
    QFETCH(qint64, keyCode);
    QFETCH(quint64, flags);
    QFETCH(int, action);
    // The manager is not started here: matching works on the current bindings alone and needs no
    // grabbed keys.
    Fixture f;
    f.state.setRefineShortcut(refine);
    f.state.setScreenshotTranslateShortcut(screenshot);
    f.state.setTranslateShortcut(translate);
    const auto found = f.manager.actionFor(keyCode, flags);
    // A missing action is mapped to -1 to fit the table's int column, which works as long as no
    // Action has a negative value.
    QCOMPARE(found ? int(*found) : -1, action);
    // The return value says whether the key was consumed, so it must be true exactly when an
    // action was found.
    QCOMPARE(f.manager.handleKeyDown(keyCode, flags), action >= 0);
}

void TestKeyboardShortcutManager::pressesBecomeSignalsAfterTheEvent()
{
    Fixture f;
    QSignalSpy refine(&f.manager, &KeyboardShortcutManager::refineRequested);
    QSignalSpy translate(&f.manager, &KeyboardShortcutManager::translateRequested);
    QSignalSpy screenshot(&f.manager, &KeyboardShortcutManager::screenshotTranslateRequested);
    // press() returns true only if the manager holds that combination, so false means the key
    // would go to another program.
    QVERIFY(!f.fake->press(14, Mods::Option)); // nothing is held before start
    f.manager.start();

    QVERIFY(f.fake->press(14, Mods::Option));
    QCOMPARE(refine.count(), 0); // not inside the key event
    QTRY_COMPARE(refine.count(), 1);
    QVERIFY(f.fake->press(14, Mods::Command));
    QTRY_COMPARE(translate.count(), 1);
    QVERIFY(f.fake->press(14, Mods::Shift | Mods::Command));
    QTRY_COMPARE(screenshot.count(), 1);
    QVERIFY(!f.fake->press(14, Mods::Shift));
    // Gives a wrongly queued signal the chance to arrive. Without this the total below could still
    // read 3 although a fourth was on its way.
    QCoreApplication::processEvents();
    QCOMPARE(refine.count() + translate.count() + screenshot.count(), 3);
}

void TestKeyboardShortcutManager::panelShowingUnpinnedOnlySwitches_data()
{
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("pinned");
    // True only for a panel that is visible and not pinned. A pinned panel stays as it is and the
    // shortcut makes an ordinary request.
    QTest::addColumn<bool>("switches");
    QTest::newRow("hidden") << false << false << false;
    QTest::newRow("shown") << true << false << true;
    QTest::newRow("shown and pinned") << true << true << false;
    QTest::newRow("pinned but hidden") << false << true << false;
}

void TestKeyboardShortcutManager::panelShowingUnpinnedOnlySwitches()
{
    QFETCH(bool, visible);
    QFETCH(bool, pinned);
    QFETCH(bool, switches);
    Fixture f;
    f.manager.setPanelVisible(visible);
    f.manager.setPanelPinned(pinned);
    QSignalSpy refine(&f.manager, &KeyboardShortcutManager::refineRequested);
    QSignalSpy translate(&f.manager, &KeyboardShortcutManager::translateRequested);
    QSignalSpy toGrammar(&f.manager, &KeyboardShortcutManager::switchToGrammarRequested);
    QSignalSpy toTranslate(&f.manager, &KeyboardShortcutManager::switchToTranslateRequested);
    QSignalSpy screenshot(&f.manager, &KeyboardShortcutManager::screenshotTranslateRequested);
    f.manager.start();
    f.fake->press(14, Mods::Option);
    f.fake->press(14, Mods::Command);
    f.fake->press(14, Mods::Shift | Mods::Command);
    // The screenshot key is pressed last, so waiting for its signal also gives the two earlier
    // presses time to be delivered before the counts are read.
    QTRY_COMPARE(screenshot.count(), 1); // screenshot translate never switches
    QCOMPARE(toGrammar.count(), switches ? 1 : 0);
    QCOMPARE(toTranslate.count(), switches ? 1 : 0);
    QCOMPARE(refine.count(), switches ? 0 : 1);
    QCOMPARE(translate.count(), switches ? 0 : 1);
}

void TestKeyboardShortcutManager::autoRepeatTriggersAgain()
{
    Fixture f;
    QSignalSpy refine(&f.manager, &KeyboardShortcutManager::refineRequested);
    f.manager.start();
    // Four presses with no release between them, as a held key produces, must give four signals:
    // they are neither merged nor dropped.
    for (int i = 0; i < 4; ++i)
        QVERIFY(f.fake->press(14, Mods::Option));
    QTRY_COMPARE(refine.count(), 4);
}

void TestKeyboardShortcutManager::recordingReleasesTheKeys()
{
    Fixture f;
    QSignalSpy refine(&f.manager, &KeyboardShortcutManager::refineRequested);
    QSignalSpy recording(&f.manager, &KeyboardShortcutManager::isRecordingShortcutChanged);
    f.manager.start();
    // One grab for each of the three default bindings, as no two are equal.
    QCOMPARE(f.fake->held().size(), 3);

    f.manager.setRecordingShortcut(true);
    QCOMPARE(recording.count(), 1);
    QVERIFY(f.fake->held().isEmpty());
    QVERIFY(!f.fake->press(14, Mods::Option)); // reaches the focused window
    // Releasing the grabs is not enough: a key handed directly to the manager must be declined too
    // while recording.
    QVERIFY(!f.manager.handleKeyDown(14, kOption));

    // A binding recorded meanwhile is taken when recording ends.
    f.state.setRefineShortcut({15, Mods(Mods::Option)});
    QVERIFY(f.fake->held().isEmpty());
    f.manager.setRecordingShortcut(false);
    // Still three: the new refine key replaces the old one instead of being added to it.
    QCOMPARE(f.fake->held().size(), 3);
    QVERIFY(f.fake->held().contains(Combination{15, Mods::Option}));
    QVERIFY(f.fake->press(15, Mods::Option));
    QTRY_COMPARE(refine.count(), 1);
}

void TestKeyboardShortcutManager::changedBindingIsTakenAtOnce()
{
    Fixture f;
    QSignalSpy refine(&f.manager, &KeyboardShortcutManager::refineRequested);
    f.manager.start();
    f.state.setRefineShortcut({15, Mods(Mods::Control | Mods::Shift)});
    // Checked without running the event loop, so the old key must be let go inside the setter
    // itself.
    QVERIFY(!f.fake->held().contains(Combination{14, Mods::Option}));
    QVERIFY(!f.fake->press(14, Mods::Option));
    QVERIFY(f.fake->press(15, Mods::Control | Mods::Shift));
    QTRY_COMPARE(refine.count(), 1);

    // Before start and after stop nothing is held, whatever changes.
    f.manager.stop();
    QVERIFY(f.fake->held().isEmpty());
    f.state.setTranslateShortcut({16, Mods(Mods::Command)});
    QVERIFY(f.fake->held().isEmpty());
}

void TestKeyboardShortcutManager::equalBindingsShareOneGrab()
{
    Fixture f;
    QSignalSpy refine(&f.manager, &KeyboardShortcutManager::refineRequested);
    QSignalSpy translate(&f.manager, &KeyboardShortcutManager::translateRequested);
    f.state.setTranslateShortcut(ShortcutBinding::defaultRefine());
    f.manager.start();
    // Refine and translate share one combination, and the screenshot shortcut is the second.
    // Taking the shared one twice could look like a refusal.
    QCOMPARE(f.fake->held().size(), 2);
    QVERIFY(f.fake->press(14, Mods::Option));
    QTRY_COMPARE(refine.count(), 1);
    // Only the action that comes first in the match order fires, not both.
    QCOMPARE(translate.count(), 0);
    // Moving refine away keeps the key for translate.
    f.state.setRefineShortcut({15, Mods(Mods::Option)});
    QVERIFY(f.fake->press(14, Mods::Option));
    QTRY_COMPARE(translate.count(), 1);
}

void TestKeyboardShortcutManager::activeInstance()
{
    QCOMPARE(KeyboardShortcutManager::activeInstance(), nullptr);
    {
        // The inner scope destroys the manager while it is still started, so the last check covers
        // the destructor and not only stop().
        Fixture f;
        QCOMPARE(KeyboardShortcutManager::activeInstance(), nullptr);
        f.manager.start();
        QCOMPARE(KeyboardShortcutManager::activeInstance(), &f.manager);
        f.manager.stop();
        QCOMPARE(KeyboardShortcutManager::activeInstance(), nullptr);
        f.manager.start();
    }
    QCOMPARE(KeyboardShortcutManager::activeInstance(), nullptr); // gone with the manager
}

void TestKeyboardShortcutManager::refusedShortcutIsReported()
{
    Fixture f;
    // Makes the fake refuse this combination, as if another program had it.
    f.fake->holdElsewhere({14, Mods::Option});
    QSignalSpy changed(&f.manager, &KeyboardShortcutManager::unavailableShortcutsChanged);
    // Must come before start(), which logs the warning. The test fails if the expected message
    // never appears. Key 14 with Option is shown to the user as Alt + E.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression("^\\[Corvane\\] Could not take the Refine shortcut \\(Alt \\+ E\\): another program"));
    f.manager.start();
    QCOMPARE(f.manager.unavailableShortcuts(), QStringList{QStringLiteral("Refine")});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.fake->held().size(), 2); // the others are taken

    // Retried at every change; reported once while it stays refused.
    f.state.setTranslateShortcut({16, Mods(Mods::Command)});
    // The new translate key causes another attempt and refine is refused again, but the list is
    // unchanged, so no second signal is sent.
    QCOMPARE(changed.count(), 1);
    f.state.setRefineShortcut({15, Mods(Mods::Option)});
    QVERIFY(f.manager.unavailableShortcuts().isEmpty());
    // The second signal announces that the list became empty: clearing a refusal counts as a
    // change too.
    QCOMPARE(changed.count(), 2);

    // Recording releases everything, but the report stands until the next attempt.
    f.fake->holdElsewhere({16, Mods::Command});
    f.manager.setRecordingShortcut(true);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not take the Translate shortcut \\(Ctrl \\+ Y\\)"));
    f.manager.setRecordingShortcut(false);
    QCOMPARE(f.manager.unavailableShortcuts(), QStringList{QStringLiteral("Translate")});
}

void TestKeyboardShortcutManager::unavailableDesktop()
{
    AppState state{QStringList{QStringLiteral("en")}};
    // This grabber has no keys to give, only a reason, which must appear both in the warning and
    // in unavailableReason().
    KeyboardShortcutManager manager(state, std::make_unique<UnavailableGlobalShortcuts>(QStringLiteral("no X11 here")));
    QTest::ignoreMessage(QtWarningMsg, "[Corvane] Global shortcuts are unavailable: no X11 here");
    manager.start();
    QVERIFY(!manager.isAvailable());
    QCOMPARE(manager.unavailableReason(), QStringLiteral("no X11 here"));
    // Even without any grab, start() registers the manager as the active instance.
    QCOMPARE(KeyboardShortcutManager::activeInstance(), &manager);
    // With no grabber, all three actions are listed as unavailable, by the names shown to the
    // user.
    QCOMPARE(
        manager.unavailableShortcuts(),
        (QStringList{QStringLiteral("Refine"), QStringLiteral("Translate"), QStringLiteral("Screenshot Translate")}));
    // Recording still works: the flag is set, nothing fires.
    manager.setRecordingShortcut(true);
    QVERIFY(manager.isRecordingShortcut());
    manager.stop();
}

QTEST_GUILESS_MAIN(TestKeyboardShortcutManager)
#include "tst_keyboardshortcutmanager.moc"
