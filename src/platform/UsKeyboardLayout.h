#pragma once

#include <QtGlobal>

#include <optional>

// The keys that type the printable ASCII characters on a US layout, in the stored key-code
// space (14 is E). X keysyms and Qt keys of these characters are their code points, so the X11
// layer and the shortcut recorder both map through here.
namespace UsKeyboardLayout {

// The key of a character typed with or without Shift ("e", "E" and "3", "#" alike); nothing
// for a character outside printable ASCII.
std::optional<qint64> keyCodeForCharacter(char32_t character);
// The character a key types without Shift (lower-case for letters); nothing for a key that
// types no character (Return, Tab, the arrows, ...).
std::optional<char32_t> characterForKeyCode(qint64 keyCode);

} // namespace UsKeyboardLayout
