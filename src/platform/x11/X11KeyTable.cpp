/*
 * Translates between stored key codes and X keysyms, and between stored modifier bits and X
 * modifier masks. Keys that type a character go through UsKeyboardLayout; the others are looked up
 * in one small table that serves both directions. The functions keep no state, so they need no
 * order of calls, and a key that neither source knows comes back as nullopt.
 */
#include "platform/x11/X11KeyTable.h"

#include "platform/GlobalShortcuts.h"
#include "platform/UsKeyboardLayout.h"

#include <utility>

namespace X11KeyTable {
namespace {

constexpr qint64 kCommand = GlobalShortcuts::Command;
constexpr qint64 kShift = GlobalShortcuts::Shift;
constexpr qint64 kOption = GlobalShortcuts::Option;
constexpr qint64 kControl = GlobalShortcuts::Control;

// Keys that type no character, with their keysym; a character's keysym is its code point.
constexpr std::pair<qint64, quint32> kKeysyms[] = {
    {36, 0xff0d},  {48, 0xff09},  {51, 0xff08},  {53, 0xff1b},  {76, 0xff8d},  {96, 0xffc2},
    {97, 0xffc3},  {98, 0xffc4},  {99, 0xffc0},  {100, 0xffc5}, {101, 0xffc6}, {103, 0xffc8},
    {105, 0xffca}, {107, 0xffcb}, {109, 0xffc7}, {111, 0xffc9}, {113, 0xffcc}, {115, 0xff50},
    {116, 0xff55}, {117, 0xffff}, {118, 0xffc1}, {119, 0xff57}, {120, 0xffbf}, {121, 0xff56},
    {122, 0xffbe}, {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52},
};

constexpr quint32 kIsoLeftTab = 0xfe20;
constexpr quint32 kTab = 0xff09;

} // namespace

std::optional<quint32> keysymForKeyCode(qint64 keyCode)
{
    if (const auto character = UsKeyboardLayout::characterForKeyCode(keyCode))
        return quint32(*character);
    for (const auto &[code, keysym] : kKeysyms) {
        if (code == keyCode)
            return keysym;
    }
    return std::nullopt;
}

std::optional<qint64> keyCodeForKeysym(quint32 keysym)
{
    // Latin-1 keysyms are the characters' code points.
    if (keysym < 0x100)
        return UsKeyboardLayout::keyCodeForCharacter(char32_t(keysym));
    // Shift+Tab commonly arrives as ISO_Left_Tab, which the table does not list; folding it into
    // Tab gives both the same key code, 48.
    if (keysym == kIsoLeftTab)
        keysym = kTab;
    for (const auto &[code, sym] : kKeysyms) {
        if (sym == keysym)
            return code;
    }
    return std::nullopt;
}

quint16 maskForModifiers(qint64 modifiers, const ModifierMasks &masks)
{
    // With the default masks, Command and Shift (1 | 2 = 3) become 0x04 | 0x01 = 0x05.
    quint16 mask = 0;
    if (modifiers & kCommand)
        mask |= masks.control;
    if (modifiers & kShift)
        mask |= masks.shift;
    if (modifiers & kOption)
        mask |= masks.alt;
    if (modifiers & kControl)
        mask |= masks.super;
    return mask;
}

qint64 modifiersForState(quint16 state, const ModifierMasks &masks)
{
    // The lock masks are not tested, so with the defaults a state of 0x15 (Ctrl, Shift and Num
    // Lock) gives 1 | 2 = 3.
    qint64 modifiers = 0;
    if (state & masks.control)
        modifiers |= kCommand;
    if (state & masks.shift)
        modifiers |= kShift;
    if (state & masks.alt)
        modifiers |= kOption;
    if (state & masks.super)
        modifiers |= kControl;
    return modifiers;
}

} // namespace X11KeyTable
