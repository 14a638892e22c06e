#pragma once

#include "core/ShortcutBinding.h"

#include <Qt>

#include <optional>

class QKeyEvent;

// Turns the keyboard events the recorder sees into the stored key-code space.
namespace RecorderKeys {

// The stored key of a Qt key; letters in either case and the shifted symbols of a US layout
// ("!" is the 1 key) map to their key. Nothing for a key outside the table.
std::optional<qint64> keyCodeForQtKey(int qtKey);
// The stored key of the physical key pressed: from the X keycode when the desktop's global
// shortcuts can map it (so Shift+1 records the 1 key on any layout), else from the Qt key.
std::optional<qint64> keyCode(const QKeyEvent &event);
// Ctrl is Command, Shift is Shift, Alt is Option, Meta (Super) is Control.
ShortcutBinding::Modifiers modifiers(Qt::KeyboardModifiers modifiers);
// A key that is only a modifier (Shift, Ctrl, Alt, Super, the locks, ...).
bool isModifierKey(int qtKey);

} // namespace RecorderKeys
