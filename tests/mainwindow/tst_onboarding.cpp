/*
 * Walks through the onboarding's three pages and checks its rule that no two shortcuts may be
 * equal. Bindings and languages live in the shared AppState and Preferences, not in the view, so
 * the tests count on the defaults being back after init(). A recorded binding goes to the shared
 * state, and the view answers with warning rows, a grey button and a timed shake. Page changes and
 * shakes go on after the call that starts them, so the tests check the logical state at once but
 * wait for rest before taking pictures or measuring. The last test repeats the pages at several
 * sizes and with a larger font.
 */
#include "support/ClippedText.h"
#include "support/testenv.h"

#include "core/AppState.h"
#include "mainwindow/MainWindowStyle.h"
#include "mainwindow/OnboardingRow.h"
#include "mainwindow/OnboardingView.h"
#include "mainwindow/PageButton.h"
#include "mainwindow/recorder/ShortcutRecorderView.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QComboBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using SettingsControls::ShortcutField;
using Mods = ShortcutBinding::Modifiers;

namespace {
// The first three are the defaults for refine, translate and screenshot. They share key 14 and
// differ only in their modifiers; optionR keeps the modifier of optionE and changes the key.
const ShortcutBinding optionE{14, Mods::Option};
const ShortcutBinding commandE{14, Mods::Command};
const ShortcutBinding shiftCommandE{14, Mods::Shift | Mods::Command};
const ShortcutBinding optionR{15, Mods::Option};
}

class TestOnboarding : public QObject
{
    Q_OBJECT

private:
    static void saveShot(QWidget *view, const QString &name)
    {
        QVERIFY(view->grab().toImage().save(TestEnv::outputDir() + QStringLiteral("/onboarding-%1.png").arg(name)));
    }

    // Waits until the page that slid in rests in its place.
    static bool settled(OnboardingView &view)
    {
        // Needs a stacked widget somewhere below the view; the first one found is taken. The
        // position is relative to that stack, so the origin means the page has arrived.
        return view.findChild<QStackedWidget *>()->currentWidget()->pos() == QPoint(0, 0);
    }

    static bool completedStored()
    {
        // Reads the stored preference and not the view; a key that was never written counts as not
        // completed.
        return Preferences::shared().boolean(QStringLiteral("hasCompletedOnboarding")).value_or(false);
    }

    static void record(OnboardingView &view, ShortcutField field, const ShortcutBinding &binding)
    {
        // Hands over the finished binding without any key events, so the tests do not depend on
        // how the recorder reads the keyboard.
        view.recorder(field)->finishRecording(binding);
    }

    // True only if all three rows agree with warn. With mixed rows it is false for either value,
    // so a negated call does not mean the opposite state.
    static bool allRowsWarn(const OnboardingView &view, bool warn)
    {
        for (ShortcutField field :
             {ShortcutField::Refine, ShortcutField::Translate, ShortcutField::ScreenshotTranslate}) {
            if (view.shortcutRow(field)->isWarning() != warn)
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void init() { TestEnv::resetUserFolders(); }

    void duplicateKeys()
    {
        // The key is the key code, a dash and the modifier bits: Option gives 4, Command 1, and
        // Shift with Command 3. Two shortcuts clash when these texts are equal.
        QCOMPARE(OnboardingView::duplicateKey(optionE), QStringLiteral("14-4"));
        QCOMPARE(OnboardingView::duplicateKey(shiftCommandE), QStringLiteral("14-3"));
        QCOMPARE(OnboardingView::duplicateKey(commandE), QStringLiteral("14-1"));
    }

    // Get Started, Continue and Done walk the three pages; the defaults clash with nothing.
    void throughThePagesWithTheDefaults()
    {
        OnboardingView view;
        view.resize(700, 550);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Connected before the first click, so a signal sent too early, on one of the first two
        // pages, would be counted as well.
        QSignalSpy completed(&view, &OnboardingView::completed);
        QCOMPARE(view.currentPage(), 0);
        saveShot(&view, QStringLiteral("welcome"));

        QTest::mouseClick(view.pageButton(0), Qt::LeftButton);
        // The page number changes with the click, while the page itself may still be sliding; that
        // is why settled() is awaited only before the picture.
        QCOMPARE(view.currentPage(), 1);
        // The pickers write the languages at once.
        const QList<QComboBox *> pickers = view.findChildren<QComboBox *>();
        // The order matters below: the first picker sets the native language, and the second
        // starts at English.
        QCOMPARE(pickers.size(), 2);
        QCOMPARE(pickers.at(0)->count(), 20);
        QCOMPARE(pickers.at(1)->currentText(), QStringLiteral("English"));
        const int german = pickers.at(0)->findText(QStringLiteral("German"));
        pickers.at(0)->setCurrentIndex(german);
        // Setting the index from code does not emit activated(), which Qt keeps for a choice made
        // by the user, so the test sends it itself.
        Q_EMIT pickers.at(0)->activated(german);
        // The choice must be both in the running state and in the stored preferences, before the
        // page is left.
        QCOMPARE(AppState::shared().nativeLanguage(), QStringLiteral("German"));
        QCOMPARE(Preferences::shared().string(QStringLiteral("nativeLanguage")), QStringLiteral("German"));
        QTRY_VERIFY(settled(view));
        saveShot(&view, QStringLiteral("languages"));

        QTest::mouseClick(view.pageButton(1), Qt::LeftButton);
        QCOMPARE(view.currentPage(), 2);
        QVERIFY(!OnboardingView::hasDuplicateShortcuts());
        QVERIFY(!view.isWarningShown());
        QVERIFY(allRowsWarn(view, false));
        QCOMPARE(view.pageButton(2)->fillColor(), MainWindowStyle::blue());
        QCOMPARE(view.recorder(ShortcutField::Refine)->binding(), optionE);
        QCOMPARE(view.recorder(ShortcutField::Translate)->binding(), commandE);
        QCOMPARE(view.recorder(ShortcutField::ScreenshotTranslate)->binding(), shiftCommandE);
        QTRY_VERIFY(settled(view));
        saveShot(&view, QStringLiteral("shortcuts"));

        // Reaching the last page is not enough; only Done stores the flag.
        QVERIFY(!completedStored());
        QTest::mouseClick(view.pageButton(2), Qt::LeftButton);
        QCOMPARE(completed.count(), 1);
        QVERIFY(completedStored());
    }

    // By duplicateKey(), the first row compares 14-4, 14-4 and 14-3, so two are equal. The row
    // with other modifiers has 14-4, 14-1 and 14-3, and the one with another key 14-4, 15-4 and
    // 14-3, so nothing clashes there.
    void duplicateRule_data()
    {
        QTest::addColumn<ShortcutBinding>("refine");
        QTest::addColumn<ShortcutBinding>("translate");
        QTest::addColumn<ShortcutBinding>("screenshot");
        QTest::addColumn<bool>("duplicates");
        QTest::newRow("translate takes refine's keys") << optionE << optionE << shiftCommandE << true;
        QTest::newRow("screenshot takes translate's keys") << optionE << commandE << commandE << true;
        QTest::newRow("all three equal") << optionE << optionE << optionE << true;
        QTest::newRow("same key, other modifiers") << optionE << commandE << shiftCommandE << false;
        QTest::newRow("same modifiers, other key") << optionE << optionR << shiftCommandE << false;
    }

    // Recorded on the shortcuts page: a clash tints the rows, shows the warning, greys Done
    // and shakes all three rows in four steps.
    void duplicateRule()
    {
        QFETCH(ShortcutBinding, refine);
        QFETCH(ShortcutBinding, translate);
        QFETCH(ShortcutBinding, screenshot);
        QFETCH(bool, duplicates);
        OnboardingView view;
        // The page has to be shown before recording, since a clash made earlier gives a warning
        // but no shake.
        view.showPage(OnboardingView::ShortcutsPage);
        // Each call takes effect at once, so the view passes through states in between. In the
        // rows without duplicates none of these clash with the defaults still in place; otherwise
        // a shake would be running at the check below.
        record(view, ShortcutField::Refine, refine);
        record(view, ShortcutField::Translate, translate);
        record(view, ShortcutField::ScreenshotTranslate, screenshot);
        QCOMPARE(AppState::shared().translateShortcut(), translate);

        QCOMPARE(OnboardingView::hasDuplicateShortcuts(), duplicates);
        QCOMPARE(view.isWarningShown(), duplicates);
        QVERIFY(allRowsWarn(view, duplicates));
        QCOMPARE(view.pageButton(2)->fillColor(), duplicates ? MainWindowStyle::gray() : MainWindowStyle::blue());
        QCOMPARE(view.isShaking(), duplicates);
        // The first step is taken as the shake starts, so the offset is there without waiting.
        if (duplicates)
            QCOMPARE(view.shortcutRow(ShortcutField::ScreenshotTranslate)->contentOffset(), OnboardingRow::shakeOffset);
        // The first shake has to end here, so that one seen after finish() can only come from
        // finish().
        QTRY_VERIFY_WITH_TIMEOUT(!view.isShaking(), 1000);

        // Done refuses while shortcuts clash: it shakes again and the onboarding stays.
        QSignalSpy completed(&view, &OnboardingView::completed);
        view.finish();
        QCOMPARE(completed.count(), duplicates ? 0 : 1);
        QCOMPARE(completedStored(), !duplicates);
        QCOMPARE(view.isShaking(), duplicates);
    }

    // The four steps are 6, 0, 6, 0. The first is read right after shake(), the other three come
    // with time, and the loop waits for each change of the offset.
    void shakeMovesLeftAndBackTwice()
    {
        OnboardingView view;
        OnboardingRow *row = view.shortcutRow(ShortcutField::Refine);
        QList<int> offsets;
        view.shake();
        offsets << row->contentOffset();
        for (int step = 1; step <= 3; ++step) {
            const int before = offsets.last();
            // Polling sees a step only while it lasts, so a step must stay longer than the pause
            // between two polls.
            QTRY_VERIFY_WITH_TIMEOUT(row->contentOffset() != before, 1000);
            offsets << row->contentOffset();
        }
        QCOMPARE(offsets, (QList<int>{6, 0, 6, 0}));
        // contentOffset() jumps from step to step, while drawnOffset() is where the row is painted
        // and may reach zero later.
        QTRY_COMPARE(row->drawnOffset(), 0.0);
    }

    void freeingAClashStopsTheWarningWithoutAShake()
    {
        OnboardingView view;
        view.showPage(OnboardingView::ShortcutsPage);
        // Translate now has refine's default keys, so the clash comes from a single change.
        record(view, ShortcutField::Translate, optionE);
        QVERIFY(view.isWarningShown());
        // Without this wait, the last isShaking() check could see the first shake still running
        // and not tell whether freeing the clash started another.
        QTRY_VERIFY_WITH_TIMEOUT(!view.isShaking(), 1000);
        record(view, ShortcutField::Translate, commandE);
        QVERIFY(!view.isWarningShown());
        QVERIFY(allRowsWarn(view, false));
        QVERIFY(!view.isShaking());
        QCOMPARE(view.pageButton(2)->fillColor(), MainWindowStyle::blue());
    }

    // A clash made before the shortcuts page shows there, but nothing shakes until a change.
    void clashFromBeforeShowsButDoesNotShake()
    {
        OnboardingView view;
        // Changes the shared state while the view exists but shows another page, so there is a
        // clash and no recording on the shortcuts page.
        AppState::shared().setTranslateShortcut(optionE);
        QVERIFY(!view.isShaking());
        view.showPage(OnboardingView::ShortcutsPage);
        QVERIFY(view.isWarningShown());
        QVERIFY(!view.isShaking());
        // The recorder has to follow a binding that was set elsewhere.
        QCOMPARE(view.recorder(ShortcutField::Translate)->binding(), optionE);
        // Changing the third binding while two are still equal shakes again.
        record(view, ShortcutField::ScreenshotTranslate, optionR);
        // The view has not been shown yet: a shake starts on a hidden view too. Showing it
        // afterwards serves the picture.
        QVERIFY(view.isShaking());
        view.resize(700, 550);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(!view.isShaking(), 1000);
        QTRY_VERIFY(settled(view));
        saveShot(&view, QStringLiteral("shortcuts-clash"));
    }

    void everyRowReadable_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("clash");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("desktopFont"); // pixels; 0 keeps the application's font
        // Adds four rows for one size. Three sizes with the usual font and one with 20 pixels make
        // 16 rows; the font is part of the name because 1280x800 occurs twice.
        const auto rows = [](const QSize &size, int desktopFont) {
            QByteArray where = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
            if (desktopFont)
                where += ", desktop font " + QByteArray::number(desktopFont) + " px";
            QTest::newRow("welcome " + where) << 0 << false << size << desktopFont;
            QTest::newRow("languages " + where) << 1 << false << size << desktopFont;
            QTest::newRow("shortcuts " + where) << 2 << false << size << desktopFont;
            // Only page 2 has a row with a clash, as the warning belongs to the shortcuts page.
            QTest::newRow("shortcuts with the warning " + where) << 2 << true << size << desktopFont;
        };
        for (const QSize size : {QSize(600, 500), QSize(700, 550), QSize(1280, 800)})
            rows(size, 0);
        rows(QSize(1280, 800), 20);
    }

    // Every title, description, picker and recorder of a page gets the room it asks for, in the
    // smallest, the first and a large window, also while "Shortcuts must be different" shows.
    void everyRowReadable()
    {
        QFETCH(int, page);
        QFETCH(bool, clash);
        QFETCH(QSize, size);
        QFETCH(int, desktopFont);
        const QFont applicationFont = QApplication::font();
        // The font belongs to the whole application. The guard puts it back even when a failed
        // check leaves the function early, so later rows start from the usual font.
        const auto restoreFont = qScopeGuard([applicationFont] { QApplication::setFont(applicationFont); });
        if (desktopFont) {
            // A copy with only the pixel size changed, so family and style stay those of the
            // application.
            QFont large = applicationFont;
            large.setPixelSize(desktopFont);
            QApplication::setFont(large);
        }
        // As on a screen: the window gets this size, however much its content asks for.
        QWidget screen;
        screen.resize(size);
        // Owned by its parent: screen deletes the view at the end of the function, so there is no
        // delete here.
        auto &view = *new OnboardingView(&screen);
        view.setGeometry(QRect(QPoint(), size));
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        view.showPage(page);
        if (clash)
            record(view, ShortcutField::Translate, optionE);
        // Holds in both directions: rows without a clash must not show the warning, or they would
        // measure the wrong layout.
        QCOMPARE(view.isWarningShown(), clash);
        QTRY_VERIFY(settled(view));
        QTRY_VERIFY(!view.isShaking());
        // The last step has been set when isShaking() turns false, but the rows may still be drawn
        // on their way back. Two more step lengths let them come to rest before they are measured.
        QTest::qWait(2 * OnboardingRow::shakeStepMs);
        // Each data row gets its own file, for example onboarding-page2-clash-1280x800-font20; the
        // clash and font parts are left out where they do not apply.
        ClippedText::saveShot(&view,
                              QStringLiteral("onboarding-page%1%2-%3x%4%5")
                                  .arg(page)
                                  .arg(clash ? QStringLiteral("-clash") : QString())
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(desktopFont ? QStringLiteral("-font%1").arg(desktopFont) : QString()));
        VERIFY_NOTHING_CLIPPED(&view);
        // The page's button is reachable: inside the window, not pushed below it.
        QWidget *button = view.pageButton(page);
        // Mapped into the view's coordinates, because the button's own position is relative to its
        // direct parent and could not be compared with view.rect().
        const QRect place(button->mapTo(&view, QPoint(0, 0)), button->size());
        // Every edge has to lie inside. On failure the message gives the position and size, in the
        // form x,y widthxheight.
        QVERIFY2(
            view.rect().contains(place),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())));
    }
};

QTEST_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
