// The settings form on its own X server, scrolled with the real mouse wheel (xdotool).
#include "support/PrivateXServerTest.h"
#include "support/testenv.h"

#include "core/AppState.h"
#include "mainwindow/SettingsTab.h"
#include "platform/Preferences.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>

// Needs a real X server because the wheel events come from outside the process and reach the form
// the way a user's would, with the focus and pointer rules applied.
class TestSettingsWheelX11 : public QObject
{
    Q_OBJECT

    XDesktopSession m_desktop;

    // Turns the wheel one notch down over the middle of the widget. xdotool works in screen
    // coordinates, hence mapToGlobal, and X11 reports wheel down as button 5. The wait runs the
    // event loop so the form can handle the event before the caller looks at it.
    void wheelDownOver(QWidget *widget)
    {
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
        m_desktop.xdotool({QStringLiteral("click"), QStringLiteral("5")});
        QTest::qWait(200);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips every test in the class. The variable name must match the one main()
        // passes to the private server runner.
        if (qEnvironmentVariableIsEmpty("CORVANE_X11_SETTINGS"))
            QSKIP("Xvfb is not installed (scripts/install-deps)");
        if (const QString tool = XDesktopSession::missingTool({"xdotool"}); !tool.isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed (scripts/install-deps)")));
    }

    void init() { TestEnv::resetUserFolders(); }

    // The wheel over a language or voice picker scrolls the form while the picker has no
    // focus, and changes no setting; once the picker has the focus it turns with the wheel.
    void wheelOverAPickerScrollsTheForm()
    {
        SettingsTab tab;
        // The height is kept small so that the form does not fit and the scroll bar has a range to
        // move in, which is checked below.
        tab.setGeometry(100, 100, 640, 320);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        auto *scroll = tab.findChild<QScrollArea *>();
        QVERIFY(scroll);
        QScrollBar *bar = scroll->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QComboBox *voice = nullptr;
        // The voice picker is found by exclusion, as the combo box that is neither of the two
        // language pickers. With several such boxes, the last one found is used.
        for (QComboBox *picker : tab.findChildren<QComboBox *>()) {
            if (picker != tab.nativePicker() && picker != tab.learningPicker())
                voice = picker;
        }
        QVERIFY(voice);
        const QString voiceBefore = voice->currentText();

        for (QComboBox *picker : {tab.nativePicker(), tab.learningPicker(), voice}) {
            bar->setValue(0);
            scroll->ensureWidgetVisible(picker, 0, 0);
            QTest::qWait(50);
            const QString before = picker->currentText();
            const int top = bar->value();
            wheelDownOver(picker);
            QCOMPARE(picker->currentText(), before);
            // A picker near the end of the form can leave the bar at its maximum, where the wheel
            // has nothing left to scroll, so movement is only demanded when there is room.
            if (top < bar->maximum())
                QVERIFY2(bar->value() > top, qPrintable(QStringLiteral("%1 -> %2").arg(top).arg(bar->value())));
        }
        QCOMPARE(AppState::shared().nativeLanguage(), tab.nativePicker()->currentText());
        QCOMPARE(AppState::shared().learningLanguage(), QStringLiteral("English"));
        // Stronger than comparing the value: nothing may have been stored at all, not even the
        // default language written back.
        QVERIFY(!Preferences::shared().string(QStringLiteral("learningLanguage")).has_value());
        QCOMPARE(voice->currentText(), voiceBefore);

        // Focused (a click or Tab), the picker turns with the wheel, as before.
        QComboBox *learning = tab.learningPicker();
        // QComboBox normally accepts focus from the wheel too, which would let the first notch
        // focus the picker. StrongFocus limits this to Tab and clicks.
        QCOMPARE(learning->focusPolicy(), Qt::StrongFocus);
        // A widget has keyboard focus only while its window is active, so activation is awaited
        // before setFocus.
        tab.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&tab));
        bar->setValue(0);
        learning->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(learning->hasFocus());
        const int index = learning->currentIndex();
        wheelDownOver(learning);
        QTRY_VERIFY(learning->currentIndex() != index);
        QCOMPARE(AppState::shared().learningLanguage(), learning->currentText());
    }
};

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestSettingsWheelX11>(argc, argv, "CORVANE_X11_SETTINGS");
}
#include "tst_settingswheelx11.moc"
