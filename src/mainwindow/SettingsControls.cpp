/*
 * Builds language pickers and shortcut recorders tied in both directions to one field of the
 * shared AppState. The field value picks the getter, the setter and the change signal, so these
 * choices have to agree with each other. A user's change goes from the control to the AppState
 * setter; the change signal leads back to the control, which reads the field again. The control is
 * the context of its connections, so they end when it is destroyed.
 */
#include "mainwindow/SettingsControls.h"

#include "core/AppState.h"
#include "core/LanguageTables.h"
#include "mainwindow/recorder/ShortcutRecorderView.h"
#include "panel/text/WheelGuard.h"

#include <QComboBox>

namespace SettingsControls {

namespace {

using ShortcutSignal = void (AppState::*)();

// The last case breaks out to the final return, so every path returns a signal. A new
// ShortcutField value without its own case would end up with the screenshot signal here, and with
// the screenshot binding in shortcut().
ShortcutSignal shortcutSignal(ShortcutField field)
{
    switch (field) {
    case ShortcutField::Refine:
        return &AppState::refineShortcutChanged;
    case ShortcutField::Translate:
        return &AppState::translateShortcutChanged;
    case ShortcutField::ScreenshotTranslate:
        break;
    }
    return &AppState::screenshotTranslateShortcutChanged;
}

QString language(LanguageField field)
{
    AppState &state = AppState::shared();
    return field == LanguageField::Native ? state.nativeLanguage() : state.learningLanguage();
}

} // namespace

ShortcutBinding shortcut(ShortcutField field)
{
    AppState &state = AppState::shared();
    switch (field) {
    case ShortcutField::Refine:
        return state.refineShortcut();
    case ShortcutField::Translate:
        return state.translateShortcut();
    case ShortcutField::ScreenshotTranslate:
        break;
    }
    return state.screenshotTranslateShortcut();
}

// Does not compare the binding with the other two fields, so a duplicate is passed on like any
// other.
void setShortcut(ShortcutField field, const ShortcutBinding &binding)
{
    AppState &state = AppState::shared();
    switch (field) {
    case ShortcutField::Refine:
        state.setRefineShortcut(binding);
        return;
    case ShortcutField::Translate:
        state.setTranslateShortcut(binding);
        return;
    case ShortcutField::ScreenshotTranslate:
        state.setScreenshotTranslateShortcut(binding);
        return;
    }
}

QComboBox *makeLanguagePicker(LanguageField field, QWidget *parent)
{
    auto *picker = new QComboBox(parent);
    WheelGuard::install(picker);
    picker->addItems(supportedLanguages());
    // A stored name that is not in the list makes findText return -1, which leaves the picker with
    // nothing selected.
    const auto show = [picker, field] { picker->setCurrentIndex(picker->findText(language(field))); };
    show();
    // The activated signal comes only from a user's choice, not from setCurrentIndex, so show()
    // never writes back to AppState.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, field](int index) {
        const QString name = picker->itemText(index);
        if (field == LanguageField::Native)
            AppState::shared().setNativeLanguage(name);
        else
            AppState::shared().setLearningLanguage(name);
    });
    QObject::connect(&AppState::shared(),
                     field == LanguageField::Native ? &AppState::nativeLanguageChanged
                                                    : &AppState::learningLanguageChanged,
                     picker, show);
    return picker;
}

ShortcutRecorderView *makeShortcutRecorder(ShortcutField field, QWidget *parent)
{
    auto *recorder = new ShortcutRecorderView(shortcut(field), parent);
    QObject::connect(recorder, &ShortcutRecorderView::bindingChanged, recorder,
                     [field](const ShortcutBinding &binding) { setShortcut(field, binding); });
    // The signal carries no value, so the binding is read again from AppState.
    QObject::connect(&AppState::shared(), shortcutSignal(field), recorder,
                     [recorder, field] { recorder->setBinding(shortcut(field)); });
    return recorder;
}

} // namespace SettingsControls
