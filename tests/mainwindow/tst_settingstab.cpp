/*
 * Drives the settings form through its own pickers, buttons and recorders, and checks that an edit
 * reaches the shared AppState and Preferences and that a change made in that state shows in the
 * form. Because those objects are shared by the whole process, init() resets the user folders and
 * installs a trusting accessibility fake before each test function and data row. Every test then
 * builds the SettingsTab it needs, and the order of steps matters: some set state before building
 * the form and some after, to cover both the first reading and the live update.
 */
#include "support/ClippedText.h"
#include "support/ShellFakes.h"
#include "support/testenv.h"

#include "app/shortcuts/KeyboardShortcutManager.h"
#include "core/AppState.h"
#include "core/Notifications.h"
#include "core/WindowFonts.h"
#include "mainwindow/LaunchAtLogin.h"
#include "mainwindow/SettingsTab.h"
#include "mainwindow/recorder/ShortcutRecorderView.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

using Mods = ShortcutBinding::Modifiers;

class TestSettingsTab : public QObject
{
    Q_OBJECT

private:
    // The raw pointer is taken before the move, since the unique_ptr is null afterwards. The
    // shared instance owns the fake from then on, so a test can flip trusted through the pointer,
    // but must not use it after another call has replaced the instance.
    static FakeAccessibilityTrust *installTrust(bool trusted)
    {
        auto fake = std::make_unique<FakeAccessibilityTrust>();
        fake->trusted = trusted;
        FakeAccessibilityTrust *raw = fake.get();
        SharedInstance<AccessibilityTrust>::replace(std::move(fake));
        return raw;
    }

    static void saveShot(QWidget *widget, const QString &name)
    {
        // QVERIFY returns only from this helper: a failed save marks the test as failed, but the
        // caller carries on with its next line.
        QVERIFY(widget->grab().toImage().save(TestEnv::outputDir() + QStringLiteral("/settings-%1.png").arg(name)));
    }

    // Tests pick recorders by position in this list: 0 is refine, 1 is translate and 2 is the
    // screenshot translation. Reordering the recorders in the form changes which binding each
    // index writes.
    static QList<ShortcutRecorderView *> recorders(SettingsTab &tab)
    {
        return tab.findChildren<ShortcutRecorderView *>();
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        // Trust is granted by default, so a test about missing permission has to install its own
        // fake before it builds the form.
        installTrust(true);
    }

    void formWritesAppState()
    {
        SettingsTab tab;
        AppState &state = AppState::shared();

        const int french = tab.learningPicker()->findText(QStringLiteral("French"));
        tab.learningPicker()->setCurrentIndex(french);
        // QComboBox emits activated only when the user picks an entry, not from setCurrentIndex,
        // so the test emits it to act as a real choice.
        Q_EMIT tab.learningPicker()->activated(french);
        QCOMPARE(state.learningLanguage(), QStringLiteral("French"));
        QCOMPARE(Preferences::shared().string(QStringLiteral("learningLanguage")), QStringLiteral("French"));
        // A change made elsewhere shows at once.
        state.setNativeLanguage(QStringLiteral("Japanese"));
        QCOMPARE(tab.nativePicker()->currentText(), QStringLiteral("Japanese"));
        QCOMPARE(tab.nativePicker()->count(), 20);

        QCOMPARE(tab.fontSizeLabel()->text(), QStringLiteral("Window Font Size: 13 pt"));
        tab.fontSizeUp()->click();
        QCOMPARE(state.resultPanelFontSize(), 14);
        QCOMPARE(Preferences::shared().integer(QStringLiteral("resultPanelFontSize")), 14);
        QCOMPARE(tab.fontSizeLabel()->text(), QStringLiteral("Window Font Size: 14 pt"));
        // Starting from 14, twenty more steps would give 34, but the size stops at 26 after
        // twelve. A disabled button ignores click(), so the remaining clicks do nothing. The way
        // down is the same: 26 less twenty would be 6, and the size stops at 10.
        for (int i = 0; i < 20; ++i)
            tab.fontSizeUp()->click();
        QCOMPARE(state.resultPanelFontSize(), 26);
        QVERIFY(!tab.fontSizeUp()->isEnabled());
        for (int i = 0; i < 20; ++i)
            tab.fontSizeDown()->click();
        QCOMPARE(state.resultPanelFontSize(), 10);
        QVERIFY(!tab.fontSizeDown()->isEnabled());

        // The recorders write the bindings; the form accepts two equal ones.
        QCOMPARE(tab.directionLabel()->text(), QStringLiteral("Translation Direction (Ctrl + E):"));
        const QList<ShortcutRecorderView *> shown = recorders(tab);
        QCOMPARE(shown.size(), 3);
        const ShortcutBinding altE{14, Mods::Option};
        shown.at(1)->finishRecording(altE);
        QCOMPARE(state.translateShortcut(), altE);
        // Only the translate recorder was written, so refine held Alt + E already. That makes the
        // two bindings equal, and both must keep the value.
        QCOMPARE(state.refineShortcut(), altE);
        QCOMPARE(tab.directionLabel()->text(), QStringLiteral("Translation Direction (Alt + E):"));
        const ShortcutBinding superS{1, Mods::Control};
        shown.at(2)->finishRecording(superS);
        QCOMPARE(state.screenshotTranslateShortcut(), superS);
        // This goes the opposite way, from state to form: the first recorder must show a binding
        // it did not record itself.
        state.setRefineShortcut(superS);
        QCOMPARE(shown.at(0)->binding(), superS);
    }

    // Sizes scale by size / 13 from the values at 13. At 10 points the column is 140 * 10 / 13,
    // about 107.7, and at 26 it doubles to 280. The picker has a floor: at 10 it stays at 200
    // instead of shrinking to about 153.8, while at 26 it grows to 400.
    void textScalesWithTheFontSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("caption");
        QTest::addColumn<qreal>("subheadline");
        QTest::addColumn<qreal>("column");
        QTest::addColumn<qreal>("picker");
        QTest::newRow("10") << 10 << 10.0 * 10 / 13 << 10.0 * 11 / 13 << 10.0 * 140 / 13 << 200.0;
        QTest::newRow("13") << 13 << 10.0 << 11.0 << 140.0 << 200.0;
        QTest::newRow("26") << 26 << 20.0 << 22.0 << 280.0 << 400.0;
    }

    void textScalesWithTheFontSize()
    {
        QFETCH(int, size);
        QFETCH(qreal, caption);
        QFETCH(qreal, subheadline);
        QFETCH(qreal, column);
        QFETCH(qreal, picker);
        SettingsTab tab;
        // The size is set after the form is built, so the widget checks below prove that an
        // existing form follows the change.
        AppState::shared().setResultPanelFontSize(size);
        using MainWindowStyle::TextStyle;
        QCOMPARE(MainWindowStyle::styleSize(TextStyle::Caption, size), caption);
        QCOMPARE(MainWindowStyle::styleSize(TextStyle::Subheadline, size), subheadline);
        QCOMPARE(MainWindowStyle::styleSize(TextStyle::Headline, size), qreal(size));
        QCOMPARE(SettingsTab::labelColumnWidth(size), column);
        QCOMPARE(SettingsTab::pickerMaximumWidth(size), picker);
        QCOMPARE(tab.nativePicker()->maximumWidth(), qRound(picker));
        QCOMPARE(WindowFonts::of(tab.readAloudGroup()).bodySize, size);
        QFont directionFont = tab.directionLabel()->font();
        // QFontInfo reports the font actually used, in whole pixels, so the expected value is
        // rounded: at size 10 the subheadline is 11 * 10 / 13, about 8.46, which gives 8.
        QCOMPARE(QFontInfo(directionFont).pixelSize(), qRound(subheadline));
        QCOMPARE(tab.fontSizeLabel()->font().pixelSize(), size);

        tab.resize(640, 900);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        saveShot(&tab, QString::number(size));
    }

    void everySectionReadable_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("window");
        for (const int size : {13, 26}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 pt, first window").arg(size))) << size << QSize(668, 470);
            QTest::newRow(qPrintable(QStringLiteral("%1 pt, 1280x800").arg(size))) << size << QSize(1248, 720);
        }
    }

    // Each section of the form gives every label, button, picker and field the room it asks
    // for, at the default and the largest font size.
    void everySectionReadable()
    {
        QFETCH(int, size);
        QFETCH(QSize, window);
        // Fonts are set by pixels; no point size of -1 on the way.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Point size")));
        AppState::shared().setResultPanelFontSize(size);
        SettingsTab tab;
        tab.resize(window);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        const QList<QGroupBox *> sections = tab.findChildren<QGroupBox *>();
        // Without this lower bound, a form in which no group box was found would skip the loop and
        // pass.
        QVERIFY(sections.size() >= 5);
        for (QGroupBox *section : sections) {
            const QString name = section->title().isEmpty() ? section->objectName() : section->title();
            // The picture is taken before the check, so a section that fails still leaves an image
            // to look at.
            ClippedText::saveShot(
                section, QStringLiteral("settings-%1-%2pt-%3").arg(name.left(20)).arg(size).arg(window.width()));
            VERIFY_NOTHING_CLIPPED(section);
        }
        // The whole form is checked as well, for widgets that sit outside the group boxes.
        VERIFY_NOTHING_CLIPPED(&tab);
    }

    // Each click is checked in three places: the toggle, the entry file on disk and
    // LaunchAtLogin's own answer. The first check relies on init() having left no entry behind.
    void launchAtLoginToggle()
    {
        SettingsTab tab;
        QVERIFY(!tab.launchAtLogin());
        tab.launchAtLoginToggle()->click();
        QVERIFY(tab.launchAtLogin());
        QVERIFY(QFileInfo::exists(LaunchAtLogin::entryPath()));
        QVERIFY(LaunchAtLogin::isEnabled());
        // A new form reads the state that is in place.
        QVERIFY(SettingsTab().launchAtLogin());
        tab.launchAtLoginToggle()->click();
        QVERIFY(!tab.launchAtLogin());
        QVERIFY(!QFileInfo::exists(LaunchAtLogin::entryPath()));
    }

    void failedLaunchAtLoginSetsTheToggleBack()
    {
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
        // The parent folder must exist or the blocking file could not be created. A plain file
        // named autostart then stands where a folder is needed, so no entry can be written inside
        // it.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsTab tab;
        tab.show();
        tab.launchAtLoginToggle()->click();
        QVERIFY(!tab.launchAtLogin());
        QVERIFY(!LaunchAtLogin::isEnabled());
        // The toggle going back is all the user sees: no alert.
        QApplication::processEvents();
        // Hidden top-level widgets are allowed, since only a visible window other than the form
        // would be an alert.
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY2(window == &tab || !window->isVisible(), qPrintable(window->windowTitle()));
    }

    // The notification marks the step from not granted to granted, not the state itself. The
    // refreshes see false, true, true and false, and the count runs 0, 1, 1, 1.
    void accessibilityStatusFollowsTrust()
    {
        FakeAccessibilityTrust *trust = installTrust(false);
        QSignalSpy granted(&Notifications::shared(), &Notifications::accessibilityPermissionGranted);
        SettingsTab tab;
        QCOMPARE(tab.accessibilityStatus()->text(), QStringLiteral("Not Granted"));
        tab.refreshAccessibility();
        QCOMPARE(granted.count(), 0);
        trust->trusted = true;
        tab.refreshAccessibility();
        QCOMPARE(tab.accessibilityStatus()->text(), QStringLiteral("Granted"));
        QCOMPARE(granted.count(), 1);
        tab.refreshAccessibility();
        QCOMPARE(granted.count(), 1);
        trust->trusted = false;
        tab.refreshAccessibility();
        QCOMPARE(tab.accessibilityStatus()->text(), QStringLiteral("Not Granted"));
        QCOMPARE(granted.count(), 1);
    }

    // Keys another program holds are named under the recorders, also when the shortcuts
    // start after the form was made.
    void shortcutsHeldElsewhereAreNamed()
    {
        SettingsTab tab;
        auto shortcuts = std::make_unique<FakeGlobalShortcuts>();
        // The key is marked as taken before the fake moves into the manager, so that start() meets
        // the conflict when it registers the translate shortcut.
        shortcuts->holdElsewhere({14, GlobalShortcuts::Command});
        KeyboardShortcutManager manager(AppState::shared(), std::move(shortcuts));
        manager.start();
        QCOMPARE(manager.unavailableShortcuts(), QStringList{QStringLiteral("Translate")});
        tab.refreshAccessibility();
        // The form is not shown in this test, so isVisible() would be false whatever the label's
        // state. isHidden() tells whether the label itself was hidden.
        QVERIFY(!tab.unavailableShortcutsLabel()->isHidden());
        QVERIFY(tab.unavailableShortcutsLabel()->text().contains(QStringLiteral("Translate")));
        // A free combination recorded in the form clears the note.
        AppState::shared().setTranslateShortcut({15, Mods::Command});
        QTRY_VERIFY(tab.unavailableShortcutsLabel()->isHidden());
        manager.stop();
    }

    void contactAndVersion()
    {
        // With both parts empty only the fixed text is left, which is why two spaces stand before
        // the brackets.
        QCOMPARE(SettingsTab::versionText(QString(), QString()), QStringLiteral("Version  ()"));
        SettingsTab tab;
        auto *link = tab.findChild<QLabel *>(QStringLiteral("supportLink"));
        QVERIFY(link);
        QVERIFY(link->text().contains(QStringLiteral("href=\"mailto:")));
        QVERIFY(tab.findChild<QLabel *>(QStringLiteral("versionLine"))->text().startsWith(QStringLiteral("Version ")));
        QVERIFY(tab.unavailableShortcutsLabel()->isHidden());
    }
};

QTEST_MAIN(TestSettingsTab)
#include "tst_settingstab.moc"
