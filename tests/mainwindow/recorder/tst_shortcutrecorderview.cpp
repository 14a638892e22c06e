/*
 * Drives the shortcut recorder with synthetic mouse and key events and checks what it records,
 * refuses, shows and announces. Most cases put it in a real, active window, start it through
 * startRecording(), send keys to its key listener, and then compare signal spies, the stored
 * binding and the button text. One case connects the recorder to an AppState and a
 * KeyboardShortcutManager over a fake, to follow a new binding from the widget to the combinations
 * held. The last case needs no window and checks the translation of Qt keys and modifiers alone.
 */
#include "app/shortcuts/KeyboardShortcutManager.h"
#include "core/AppState.h"
#include "mainwindow/recorder/RecorderKeys.h"
#include "mainwindow/recorder/ShortcutKeyListenerView.h"
#include "mainwindow/recorder/ShortcutRecorderView.h"
#include "support/ShellFakes.h"
#include "support/testenv.h"

#include <QApplication>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using Mods = ShortcutBinding::Modifiers;

class TestShortcutRecorderView : public QObject
{
    Q_OBJECT

private:
    // Clicks the recorder and waits until its listener has the keyboard.
    static bool startRecording(ShortcutRecorderView &view)
    {
        // The listener is asked for anew at each poll and may be null, hence the check before
        // hasFocus(). If the click starts nothing, the && returns false at once instead of waiting
        // out the timeout.
        QTest::mouseClick(view.button(), Qt::LeftButton);
        return view.isRecording()
            && QTest::qWaitFor([&] { return view.keyListener() && view.keyListener()->hasFocus(); });
    }

private Q_SLOTS:
    // QtTest runs this before each case and before each data row, so rows do not see one another's
    // settings.
    void init() { TestEnv::resetUserFolders(); }
    void recordsCombination_data();
    void recordsCombination();
    void refusesKeysWithoutCommandOptionOrControl();
    void endingWithoutChange_data();
    void endingWithoutChange();
    void label();
    void releasesGlobalShortcutsWhileRecording();
    void qtKeyTable();
};

void TestShortcutRecorderView::recordsCombination_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<ShortcutBinding>("recorded");
    QTest::addColumn<QString>("shown");
    // The expected modifiers are a sum of bits, as the rows show: Ctrl 1, Shift 2, Alt 4, Super 8.
    // Super + Alt + Shift is therefore 8 + 4 + 2 = 14. The text follows a fixed order, Super, Alt,
    // Shift, Ctrl, whatever order the flags are given in.
    QTest::newRow("alt+e") << int(Qt::Key_E) << int(Qt::AltModifier) << ShortcutBinding{14, Mods(4)} << "Alt + E";
    QTest::newRow("shift+ctrl+e") << int(Qt::Key_E) << int(Qt::ShiftModifier | Qt::ControlModifier)
                                  << ShortcutBinding{14, Mods(3)} << "Shift + Ctrl + E";
    QTest::newRow("super+alt+shift+k") << int(Qt::Key_K) << int(Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier)
                                       << ShortcutBinding{40, Mods(14)} << "Super + Alt + Shift + K";
    QTest::newRow("ctrl+space") << int(Qt::Key_Space) << int(Qt::ControlModifier) << ShortcutBinding{49, Mods(1)}
                                << "Ctrl + Space";
    QTest::newRow("ctrl+tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << ShortcutBinding{48, Mods(1)}
                              << "Ctrl + Tab";
    QTest::newRow("alt+return") << int(Qt::Key_Return) << int(Qt::AltModifier) << ShortcutBinding{36, Mods(4)}
                                << "Alt + Return";
    // With Shift held, Qt reports the character typed, an exclamation mark, not the digit. The
    // recorder must get back to the key itself: code 18, shown as 1.
    QTest::newRow("ctrl+shift+1 gives !") << int(Qt::Key_Exclam) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                          << ShortcutBinding{18, Mods(3)} << "Shift + Ctrl + 1";
    QTest::newRow("super+F12") << int(Qt::Key_F12) << int(Qt::MetaModifier) << ShortcutBinding{111, Mods(8)}
                               << "Super + F12";
    QTest::newRow("ctrl+q is recorded, not run")
        << int(Qt::Key_Q) << int(Qt::ControlModifier) << ShortcutBinding{12, Mods(1)} << "Ctrl + Q";
}

void TestShortcutRecorderView::recordsCombination()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(ShortcutBinding, recorded);
    QFETCH(QString, shown);
    QWidget window;
    // The window owns the recorder as its child and deletes it at the end of the case, so there is
    // no delete here.
    auto *view = new ShortcutRecorderView(ShortcutBinding::defaultRefine(), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The spy is set up before recording starts, so an announcement made too early, for example on
    // the lone modifier press, would also count.
    QSignalSpy changed(view, &ShortcutRecorderView::bindingChanged);
    QVERIFY(startRecording(*view));
    // A lone modifier press waits for its key.
    QTest::keyPress(view->keyListener(), Qt::Key_Control, Qt::ControlModifier);
    QVERIFY(view->isRecording());
    QTest::keyClick(view->keyListener(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Exactly one signal is due even in the alt+e row, where the recorded combination equals the
    // default refine binding the recorder started with. Recording the same keys again still counts
    // as a change.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<ShortcutBinding>(), recorded);
    QCOMPARE(view->binding(), recorded);
    QVERIFY(!view->isRecording());
    QCOMPARE(view->button()->text(), shown);
}

void TestShortcutRecorderView::refusesKeysWithoutCommandOptionOrControl()
{
    QWidget window;
    auto *view = new ShortcutRecorderView(ShortcutBinding::defaultRefine(), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy changed(view, &ShortcutRecorderView::bindingChanged);
    QSignalSpy refused(view, &ShortcutRecorderView::keyRefused);
    QVERIFY(startRecording(*view));
    // Three refusals for three reasons: no modifier at all, Shift alone, and a key without a code
    // although Ctrl is held. The count of 3 below shows that none was dropped silently, and the
    // empty change spy that none was recorded.
    QTest::keyClick(view->keyListener(), Qt::Key_E);
    QTest::keyClick(view->keyListener(), Qt::Key_E, Qt::ShiftModifier);
    QTest::keyClick(view->keyListener(), Qt::Key_F16, Qt::ControlModifier); // no key code of ours
    QCOMPARE(refused.count(), 3);
    QCOMPARE(changed.count(), 0);
    QVERIFY(view->isRecording());
    // While recording, the button shows the binding still in force, not the refused keys.
    QCOMPARE(view->button()->text(), QStringLiteral("Alt + E"));
    // A refusal must leave the focus with the listener, or the user's next attempt would not reach
    // the recorder.
    QVERIFY(view->keyListener()->hasFocus());
}

void TestShortcutRecorderView::endingWithoutChange_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("escape") << "escape";
    // Ctrl would make an ordinary key recordable, so this row makes sure that Escape ends the
    // recording even with a modifier held.
    QTest::newRow("ctrl+escape") << "ctrl+escape";
    QTest::newRow("click") << "click";
    QTest::newRow("another window") << "window";
    // This value has no branch of its own in the test: whatever matches none of the four
    // comparisons hides the recorder.
    QTest::newRow("hidden") << "hide";
}

void TestShortcutRecorderView::endingWithoutChange()
{
    QFETCH(QString, how);
    QWidget window;
    auto *view = new ShortcutRecorderView(ShortcutBinding::defaultTranslate(), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy changed(view, &ShortcutRecorderView::bindingChanged);
    QVERIFY(startRecording(*view));
    // Declared outside the branches so that the second window is still open during the checks
    // below. Inside its branch it would be destroyed at once, and the first window could become
    // active again.
    QWidget other;
    if (how == QLatin1String("escape")) {
        QTest::keyClick(view->keyListener(), Qt::Key_Escape);
    } else if (how == QLatin1String("ctrl+escape")) {
        QTest::keyClick(view->keyListener(), Qt::Key_Escape, Qt::ControlModifier);
    } else if (how == QLatin1String("click")) {
        QTest::mouseClick(view->button(), Qt::LeftButton);
    } else if (how == QLatin1String("window")) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    } else {
        view->hide();
    }
    // Retried because a change of active window may reach the recorder only through the event
    // loop.
    QTRY_VERIFY(!view->isRecording());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(view->binding(), ShortcutBinding::defaultTranslate());
    // The listener is allowed to go later than the recording ends, so its disappearance is waited
    // for separately.
    QTRY_COMPARE(view->keyListener(), nullptr);
}

void TestShortcutRecorderView::label()
{
    QWidget window;
    auto *view = new ShortcutRecorderView(ShortcutBinding::defaultScreenshotTranslate(), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The real pointer may happen to be over the button. Sending a leave first gives the hover
    // state a known start, and sendEvent() delivers it before returning.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view->button(), &leave);
    QCOMPARE(view->button()->text(), QStringLiteral("Shift + Ctrl + E"));
    QVERIFY(view->button()->width() >= 120);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(view->button(), &enter);
    QCOMPARE(view->button()->text(), QStringLiteral("Click to customize"));
    // While recording the binding shows, hovered or not, on an accent-tinted face.
    const QColor idleFace = view->button()->palette().color(QPalette::Button);
    const QImage idle = view->grab().toImage();
    view->toggleRecording();
    QCOMPARE(view->button()->text(), QStringLiteral("Shift + Ctrl + E"));
    QVERIFY(view->button()->palette().color(QPalette::Button) != idleFace);
    const QImage recording = view->grab().toImage();
    recording.save(TestEnv::outputDir() + QStringLiteral("/shortcut-recorder-recording.png"));
    // The tint is on screen, not only in the palette: the face beside the text moves towards the accent.
    const QColor accent = view->palette().color(QPalette::Highlight);
    // Sum of the differences in red, green and blue: 0 for the accent itself, 765 at most.
    const auto distance = [&accent](QRgb pixel) {
        return qAbs(qRed(pixel) - accent.red()) + qAbs(qGreen(pixel) - accent.green())
            + qAbs(qBlue(pixel) - accent.blue());
    };
    // A grabbed image is measured in device pixels. The 6 is a logical distance from the left edge
    // and has to be scaled, to 12 at a ratio of 2, while the image height is already in device
    // pixels.
    const QPoint face(6 * idle.devicePixelRatio(), idle.height() / 2);
    // The recording face must be closer to the accent by more than 30. If the idle pixel is 300
    // away, the recording pixel has to be under 270, so a rounding difference does not pass for a
    // tint.
    QVERIFY2(distance(recording.pixel(face)) + 30 < distance(idle.pixel(face)),
             qPrintable(QStringLiteral("idle %1, recording %2")
                            .arg(QColor(idle.pixel(face)).name(), QColor(recording.pixel(face)).name())));
    // A click that ends recording keeps the hover; a capture clears it.
    view->toggleRecording();
    QCOMPARE(view->button()->text(), QStringLiteral("Click to customize"));
    view->toggleRecording();
    // Key code 0 is a real key, A, and must not be taken for an empty binding.
    view->finishRecording(ShortcutBinding{0, Mods(4)});
    QCOMPARE(view->button()->text(), QStringLiteral("Alt + A"));
    QVERIFY(!view->isHovering());
    QCOMPARE(view->button()->palette().color(QPalette::Button), idleFace);
    // A binding set from outside shows without being announced.
    QSignalSpy changed(view, &ShortcutRecorderView::bindingChanged);
    view->setBinding(ShortcutBinding::defaultRefine());
    QCOMPARE(view->button()->text(), QStringLiteral("Alt + E"));
    QCOMPARE(changed.count(), 0);
}

void TestShortcutRecorderView::releasesGlobalShortcutsWhileRecording()
{
    AppState state{QStringList{QStringLiteral("en")}};
    // The manager owns the fake. This plain pointer is for looking inside and is valid only as
    // long as the manager keeps it.
    auto *fake = new FakeGlobalShortcuts;
    KeyboardShortcutManager manager(state, std::unique_ptr<GlobalShortcuts>(fake));

    QWidget window;
    auto *view = new ShortcutRecorderView(state.refineShortcut(), &window);
    // This connection carries a recorded binding into the state. The recorder does not know the
    // manager here; the held combinations change because the state does.
    connect(view, &ShortcutRecorderView::bindingChanged, &state, &AppState::setRefineShortcut);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // With no active manager recording works the same.
    QVERIFY(startRecording(*view));
    QVERIFY(!manager.isRecordingShortcut());
    QTest::keyClick(view->keyListener(), Qt::Key_Escape);

    manager.start();
    QCOMPARE(fake->held().size(), 3);
    QVERIFY(startRecording(*view));
    QVERIFY(manager.isRecordingShortcut());
    // A combination held globally might never arrive at the listener, so all three have to be let
    // go while recording.
    QVERIFY(fake->held().isEmpty());
    QTest::keyClick(view->keyListener(), Qt::Key_R, Qt::AltModifier);
    QVERIFY(!manager.isRecordingShortcut());
    QCOMPARE(state.refineShortcut(), (ShortcutBinding{15, Mods(4)}));
    // The new combination is held at once, the old one is free.
    QVERIFY(fake->held().contains(GlobalShortcuts::Combination{15, 4}));
    QVERIFY(!fake->held().contains(GlobalShortcuts::Combination{14, 4}));

    // A recorder that goes away while recording gives the keys back.
    QVERIFY(startRecording(*view));
    QVERIFY(fake->held().isEmpty());
    // Deleting a child also removes it from its parent, so the window does not delete it a second
    // time.
    delete view;
    QVERIFY(!manager.isRecordingShortcut());
    QCOMPARE(fake->held().size(), 3);
    manager.stop();
}

void TestShortcutRecorderView::qtKeyTable()
{
    // Every named key is reachable from a Qt key, and only named keys are.
    QSet<qint64> reached;
    auto collect = [&](int from, int to) {
        for (int key = from; key <= to; ++key) {
            if (const auto code = RecorderKeys::keyCodeForQtKey(key)) {
                QVERIFY2(ShortcutBinding::keyNames().contains(*code), qPrintable(QString::number(key, 16)));
                reached.insert(*code);
            }
        }
    };
    // The Qt values of these keys are the printable ASCII codes. The range includes shifted
    // characters such as the exclamation mark, which lead to the same code as their unshifted key.
    collect(0x20, 0x7e);
    collect(Qt::Key_Escape, Qt::Key_F35);
    // The set counts each code once, however many Qt keys lead to it. The number has to be changed
    // together with the table of named keys.
    QCOMPARE(reached.size(), 77);
    // Qt reports Shift + Tab as a key of its own; it must give the code of Tab, 48.
    QCOMPARE(RecorderKeys::keyCodeForQtKey(Qt::Key_Backtab), std::optional<qint64>(48));
    // Ctrl 1 plus Alt 4 makes 5. In the next line the keypad flag adds nothing, which leaves 8 for
    // Super.
    QCOMPARE(RecorderKeys::modifiers(Qt::ControlModifier | Qt::AltModifier).rawValue, qint64(5));
    QCOMPARE(RecorderKeys::modifiers(Qt::MetaModifier | Qt::KeypadModifier).rawValue, qint64(8));
}

QTEST_MAIN(TestShortcutRecorderView)
#include "tst_shortcutrecorderview.moc"
