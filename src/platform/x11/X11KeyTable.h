#pragma once

#include <QtGlobal>

#include <optional>

// The stored key codes (14 is E) as X keysyms and the stored modifier bits as X modifier
// masks. Kept free of X headers so the tables can be tested and measured on their own.
namespace X11KeyTable {

// Keys that have no keysym of the table are stored as this base plus their X keycode.
constexpr qint64 kRawKeycodeBase = 1000;

// The keysym of a stored key code, on its unshifted level (XK_e is 0x65); nothing for a code
// outside the table.
std::optional<quint32> keysymForKeyCode(qint64 keyCode);
// Back from a keysym. Upper- and lower-case letters and the shifted symbols of a US layout
// ("!" is the 1 key) map to their key as well.
std::optional<qint64> keyCodeForKeysym(quint32 keysym);

// Which X modifier each of our modifiers is on; read from the server's modifier mapping, with
// the usual layout (Alt on Mod1, Num Lock on Mod2, Super on Mod4) as the default.
struct ModifierMasks
{
    quint16 shift = 0x01;
    quint16 capsLock = 0x02;
    quint16 control = 0x04;
    quint16 alt = 0x08;
    quint16 numLock = 0x10;
    quint16 super = 0x40;

    // The masks that count for a shortcut (Caps Lock and Num Lock do not).
    quint16 significant() const { return shift | control | alt | super; }
};

// Stored bits (Command 1, Shift 2, Option 4, Control 8) to an X mask: Command is Ctrl,
// Option is Alt, Control is Super.
quint16 maskForModifiers(qint64 modifiers, const ModifierMasks &masks);
// An X event state to the stored bits; every other bit of the state is ignored.
qint64 modifiersForState(quint16 state, const ModifierMasks &masks);

} // namespace X11KeyTable
