#include "mainwindow/recorder/RecorderKeys.h"

#include "app/shortcuts/KeyboardShortcutManager.h"

#include <QKeyEvent>

#include <utility>

namespace RecorderKeys {
namespace {

// Qt key and the stored key code.
constexpr std::pair<int, qint64> kQtKeys[] = {
    {Qt::Key_A, 0},          {Qt::Key_S, 1},           {Qt::Key_D, 2},           {Qt::Key_F, 3},
    {Qt::Key_H, 4},          {Qt::Key_G, 5},           {Qt::Key_Z, 6},           {Qt::Key_X, 7},
    {Qt::Key_C, 8},          {Qt::Key_V, 9},           {Qt::Key_B, 11},          {Qt::Key_Q, 12},
    {Qt::Key_W, 13},         {Qt::Key_E, 14},          {Qt::Key_R, 15},          {Qt::Key_Y, 16},
    {Qt::Key_T, 17},         {Qt::Key_1, 18},          {Qt::Key_2, 19},          {Qt::Key_3, 20},
    {Qt::Key_4, 21},         {Qt::Key_6, 22},          {Qt::Key_5, 23},          {Qt::Key_Equal, 24},
    {Qt::Key_9, 25},         {Qt::Key_7, 26},          {Qt::Key_Minus, 27},      {Qt::Key_8, 28},
    {Qt::Key_0, 29},         {Qt::Key_BracketRight, 30}, {Qt::Key_O, 31},        {Qt::Key_U, 32},
    {Qt::Key_BracketLeft, 33}, {Qt::Key_I, 34},        {Qt::Key_P, 35},          {Qt::Key_Return, 36},
    {Qt::Key_L, 37},         {Qt::Key_J, 38},          {Qt::Key_Apostrophe, 39}, {Qt::Key_K, 40},
    {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42},  {Qt::Key_Comma, 43},      {Qt::Key_Slash, 44},
    {Qt::Key_N, 45},         {Qt::Key_M, 46},          {Qt::Key_Period, 47},     {Qt::Key_Tab, 48},
    {Qt::Key_Space, 49},     {Qt::Key_QuoteLeft, 50},  {Qt::Key_Backspace, 51},  {Qt::Key_Escape, 53},
    {Qt::Key_Enter, 76},     {Qt::Key_F5, 96},         {Qt::Key_F6, 97},         {Qt::Key_F7, 98},
    {Qt::Key_F3, 99},        {Qt::Key_F8, 100},        {Qt::Key_F9, 101},        {Qt::Key_F11, 103},
    {Qt::Key_F13, 105},      {Qt::Key_F14, 107},       {Qt::Key_F10, 109},       {Qt::Key_F12, 111},
    {Qt::Key_F15, 113},      {Qt::Key_Home, 115},      {Qt::Key_PageUp, 116},    {Qt::Key_Delete, 117},
    {Qt::Key_F4, 118},       {Qt::Key_End, 119},       {Qt::Key_F2, 120},        {Qt::Key_PageDown, 121},
    {Qt::Key_F1, 122},       {Qt::Key_Left, 123},      {Qt::Key_Right, 124},     {Qt::Key_Down, 125},
    {Qt::Key_Up, 126},
};

// Shifted symbols of a US layout; their Qt keys are their Latin-1 values.
constexpr std::pair<int, qint64> kShiftedSymbols[] = {
    {'!', 18}, {'@', 19}, {'#', 20}, {'$', 21}, {'%', 23}, {'^', 22}, {'&', 26}, {'*', 28},
    {'(', 25}, {')', 29}, {'_', 27}, {'+', 24}, {'{', 33}, {'}', 30}, {'|', 42}, {':', 41},
    {'"', 39}, {'<', 43}, {'>', 47}, {'?', 44}, {'~', 50},
};

} // namespace

std::optional<qint64> keyCodeForQtKey(int qtKey)
{
    if (qtKey == Qt::Key_Backtab)
        qtKey = Qt::Key_Tab;
    for (const auto &[key, code] : kQtKeys) {
        if (key == qtKey)
            return code;
    }
    for (const auto &[key, code] : kShiftedSymbols) {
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
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace RecorderKeys
