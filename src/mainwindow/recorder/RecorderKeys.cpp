/*
 * Translates Qt key presses into the integer key codes and modifier bits that a shortcut binding
 * stores. A press is looked up by its scan code through the active shortcut manager first and by
 * its Qt key second, where printable ASCII goes to the US layout and other keys to a fixed table.
 * No state is kept here. The listener filters with isModifierKey before it calls keyCode, so a
 * lone Shift ends there.
 */
#include "mainwindow/recorder/RecorderKeys.h"

#include "app/shortcuts/KeyboardShortcutManager.h"
#include "platform/UsKeyboardLayout.h"

#include <QKeyEvent>

#include <utility>

namespace RecorderKeys {
namespace {

// Keys that type no character, with their Qt key; a character's Qt key is its code point.
constexpr std::pair<int, qint64> kQtKeys[] = {
    {Qt::Key_Return, 36}, {Qt::Key_Tab, 48},    {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53},    {Qt::Key_Enter, 76},
    {Qt::Key_F5, 96},     {Qt::Key_F6, 97},     {Qt::Key_F7, 98},        {Qt::Key_F3, 99},        {Qt::Key_F8, 100},
    {Qt::Key_F9, 101},    {Qt::Key_F11, 103},   {Qt::Key_F13, 105},      {Qt::Key_F14, 107},      {Qt::Key_F10, 109},
    {Qt::Key_F12, 111},   {Qt::Key_F15, 113},   {Qt::Key_Home, 115},     {Qt::Key_PageUp, 116},   {Qt::Key_Delete, 117},
    {Qt::Key_F4, 118},    {Qt::Key_End, 119},   {Qt::Key_F2, 120},       {Qt::Key_PageDown, 121}, {Qt::Key_F1, 122},
    {Qt::Key_Left, 123},  {Qt::Key_Right, 124}, {Qt::Key_Down, 125},     {Qt::Key_Up, 126},
};

} // namespace

std::optional<qint64> keyCodeForQtKey(int qtKey)
{
    // Space (0x20) to tilde (0x7e). The layout's answer is final here; the table below is not
    // tried.
    if (qtKey >= 0x20 && qtKey <= 0x7e)
        return UsKeyboardLayout::keyCodeForCharacter(char32_t(qtKey));
    // Qt reports Shift+Tab as Key_Backtab, which the table lacks; as Key_Tab it yields 48.
    if (qtKey == Qt::Key_Backtab)
        qtKey = Qt::Key_Tab;
    for (const auto &[key, code] : kQtKeys) {
        if (key == qtKey)
            return code;
    }
    return std::nullopt;
}

std::optional<qint64> keyCode(const QKeyEvent &event)
{
    if (auto *manager = KeyboardShortcutManager::activeInstance()) {
        if (const auto code = manager->globalShortcuts().keyCodeForScanCode(event.nativeScanCode()))
            return code;
    }
    return keyCodeForQtKey(event.key());
}

ShortcutBinding::Modifiers modifiers(Qt::KeyboardModifiers held)
{
    using Mods = ShortcutBinding::Modifiers;
    qint64 raw = 0;
    // Flags without a branch here, such as KeypadModifier, are dropped, so they never become part
    // of a binding.
    if (held & Qt::ControlModifier)
        raw |= Mods::Command;
    if (held & Qt::ShiftModifier)
        raw |= Mods::Shift;
    if (held & Qt::AltModifier)
        raw |= Mods::Option;
    if (held & Qt::MetaModifier)
        raw |= Mods::Control;
    return Mods(raw);
}

bool isModifierKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
    // An unidentified key counts as a modifier too, so the listener ignores it silently instead of
    // beeping and refusing.
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace RecorderKeys
