#pragma once

#include "core/ShortcutBinding.h"

class QComboBox;
class QWidget;
class ShortcutRecorderView;

// Controls bound to one field of the shared AppState: each writes its field when the user
// changes it and follows the field when it changes elsewhere. The onboarding and the settings
// tab both use them.
namespace SettingsControls {

enum class LanguageField { Native, Learning };
enum class ShortcutField { Refine, Translate, ScreenshotTranslate };

ShortcutBinding shortcut(ShortcutField field);
void setShortcut(ShortcutField field, const ShortcutBinding &binding);

// A pop-up of the supported languages, each shown and stored as its name.
QComboBox *makeLanguagePicker(LanguageField field, QWidget *parent);
// A shortcut recorder showing the field's binding; a recorded combination is stored as it is.
ShortcutRecorderView *makeShortcutRecorder(ShortcutField field, QWidget *parent);

} // namespace SettingsControls
