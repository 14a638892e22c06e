#include "platform/x11/X11KeyTable.h"

#include <utility>

namespace X11KeyTable {
namespace {

constexpr qint64 kCommand = 1;
constexpr qint64 kShift = 2;
constexpr qint64 kOption = 4;
constexpr qint64 kControl = 8;

// Stored key code and the keysym of its unshifted level.
constexpr std::pair<qint64, quint32> kKeysyms[] = {
    {0, 0x61},    {1, 0x73},    {2, 0x64},    {3, 0x66},    {4, 0x68},    {5, 0x67},    {6, 0x7a},
    {7, 0x78},    {8, 0x63},    {9, 0x76},    {11, 0x62},   {12, 0x71},   {13, 0x77},   {14, 0x65},
    {15, 0x72},   {16, 0x79},   {17, 0x74},   {18, 0x31},   {19, 0x32},   {20, 0x33},   {21, 0x34},
    {22, 0x36},   {23, 0x35},   {24, 0x3d},   {25, 0x39},   {26, 0x37},   {27, 0x2d},   {28, 0x38},
    {29, 0x30},   {30, 0x5d},   {31, 0x6f},   {32, 0x75},   {33, 0x5b},   {34, 0x69},   {35, 0x70},
    {36, 0xff0d}, {37, 0x6c},   {38, 0x6a},   {39, 0x27},   {40, 0x6b},   {41, 0x3b},   {42, 0x5c},
    {43, 0x2c},   {44, 0x2f},   {45, 0x6e},   {46, 0x6d},   {47, 0x2e},   {48, 0xff09}, {49, 0x20},
    {50, 0x60},   {51, 0xff08}, {53, 0xff1b}, {76, 0xff8d}, {96, 0xffc2}, {97, 0xffc3}, {98, 0xffc4},
    {99, 0xffc0}, {100, 0xffc5}, {101, 0xffc6}, {103, 0xffc8}, {105, 0xffca}, {107, 0xffcb}, {109, 0xffc7},
    {111, 0xffc9}, {113, 0xffcc}, {115, 0xff50}, {116, 0xff55}, {117, 0xffff}, {118, 0xffc1}, {119, 0xff57},
    {120, 0xffbf}, {121, 0xff56}, {122, 0xffbe}, {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52},
};

// Shifted symbols of a US layout and their key codes.
constexpr std::pair<quint32, qint64> kShiftedSymbols[] = {
    {'!', 18}, {'@', 19}, {'#', 20}, {'$', 21}, {'%', 23}, {'^', 22}, {'&', 26}, {'*', 28},
    {'(', 25}, {')', 29}, {'_', 27}, {'+', 24}, {'{', 33}, {'}', 30}, {'|', 42}, {':', 41},
    {'"', 39}, {'<', 43}, {'>', 47}, {'?', 44}, {'~', 50},
};

constexpr quint32 kIsoLeftTab = 0xfe20;
constexpr quint32 kTab = 0xff09;

} // namespace

std::optional<quint32> keysymForKeyCode(qint64 keyCode)
{
    for (const auto &[code, keysym] : kKeysyms) {
        if (code == keyCode)
            return keysym;
    }
    return std::nullopt;
}

std::optional<qint64> keyCodeForKeysym(quint32 keysym)
{
    if (keysym >= 'A' && keysym <= 'Z')
        keysym += 'a' - 'A';
    if (keysym == kIsoLeftTab)
        keysym = kTab;
    for (const auto &[code, sym] : kKeysyms) {
        if (sym == keysym)
            return code;
    }
    for (const auto &[symbol, code] : kShiftedSymbols) {
        if (symbol == keysym)
            return code;
    }
    return std::nullopt;
}

quint16 maskForModifiers(qint64 modifiers, const ModifierMasks &masks)
{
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
