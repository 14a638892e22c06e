#include "core/ShortcutBinding.h"

#include "core/JsonCoding.h"

#include <QHash>

namespace {

// X11 modifier masks (X.h), kept here so the core needs no X headers.
constexpr quint32 kXShiftMask = 1 << 0;
constexpr quint32 kXControlMask = 1 << 2;
constexpr quint32 kXMod1Mask = 1 << 3;
constexpr quint32 kXMod4Mask = 1 << 6;

struct KeyEntry {
    qint64 code;
    const char *name;
    quint32 keysym;
    int qtKey;
};

// Mac virtual key code, display name, X keysym (lower-case level), Qt::Key.
constexpr KeyEntry kKeys[] = {
    {0, "A", 0x61, Qt::Key_A},
    {1, "S", 0x73, Qt::Key_S},
    {2, "D", 0x64, Qt::Key_D},
    {3, "F", 0x66, Qt::Key_F},
    {4, "H", 0x68, Qt::Key_H},
    {5, "G", 0x67, Qt::Key_G},
    {6, "Z", 0x7a, Qt::Key_Z},
    {7, "X", 0x78, Qt::Key_X},
    {8, "C", 0x63, Qt::Key_C},
    {9, "V", 0x76, Qt::Key_V},
    {11, "B", 0x62, Qt::Key_B},
    {12, "Q", 0x71, Qt::Key_Q},
    {13, "W", 0x77, Qt::Key_W},
    {14, "E", 0x65, Qt::Key_E},
    {15, "R", 0x72, Qt::Key_R},
    {16, "Y", 0x79, Qt::Key_Y},
    {17, "T", 0x74, Qt::Key_T},
    {18, "1", 0x31, Qt::Key_1},
    {19, "2", 0x32, Qt::Key_2},
    {20, "3", 0x33, Qt::Key_3},
    {21, "4", 0x34, Qt::Key_4},
    {22, "6", 0x36, Qt::Key_6},
    {23, "5", 0x35, Qt::Key_5},
    {24, "=", 0x3d, Qt::Key_Equal},
    {25, "9", 0x39, Qt::Key_9},
    {26, "7", 0x37, Qt::Key_7},
    {27, "-", 0x2d, Qt::Key_Minus},
    {28, "8", 0x38, Qt::Key_8},
    {29, "0", 0x30, Qt::Key_0},
    {30, "]", 0x5d, Qt::Key_BracketRight},
    {31, "O", 0x6f, Qt::Key_O},
    {32, "U", 0x75, Qt::Key_U},
    {33, "[", 0x5b, Qt::Key_BracketLeft},
    {34, "I", 0x69, Qt::Key_I},
    {35, "P", 0x70, Qt::Key_P},
    {36, "Return", 0xff0d, Qt::Key_Return},
    {37, "L", 0x6c, Qt::Key_L},
    {38, "J", 0x6a, Qt::Key_J},
    {39, "'", 0x27, Qt::Key_Apostrophe},
    {40, "K", 0x6b, Qt::Key_K},
    {41, ";", 0x3b, Qt::Key_Semicolon},
    {42, "\\", 0x5c, Qt::Key_Backslash},
    {43, ",", 0x2c, Qt::Key_Comma},
    {44, "/", 0x2f, Qt::Key_Slash},
    {45, "N", 0x6e, Qt::Key_N},
    {46, "M", 0x6d, Qt::Key_M},
    {47, ".", 0x2e, Qt::Key_Period},
    {48, "Tab", 0xff09, Qt::Key_Tab},
    {49, "Space", 0x20, Qt::Key_Space},
    {50, "`", 0x60, Qt::Key_QuoteLeft},
    {51, "Delete", 0xff08, Qt::Key_Backspace},
    {53, "Escape", 0xff1b, Qt::Key_Escape},
    {76, "Enter", 0xff8d, Qt::Key_Enter},
    {96, "F5", 0xffc2, Qt::Key_F5},
    {97, "F6", 0xffc3, Qt::Key_F6},
    {98, "F7", 0xffc4, Qt::Key_F7},
    {99, "F3", 0xffc0, Qt::Key_F3},
    {100, "F8", 0xffc5, Qt::Key_F8},
    {101, "F9", 0xffc6, Qt::Key_F9},
    {103, "F11", 0xffc8, Qt::Key_F11},
    {105, "F13", 0xffca, Qt::Key_F13},
    {107, "F14", 0xffcb, Qt::Key_F14},
    {109, "F10", 0xffc7, Qt::Key_F10},
    {111, "F12", 0xffc9, Qt::Key_F12},
    {113, "F15", 0xffcc, Qt::Key_F15},
    {115, "Home", 0xff50, Qt::Key_Home},
    {116, "PageUp", 0xff55, Qt::Key_PageUp},
    {117, "ForwardDelete", 0xffff, Qt::Key_Delete},
    {118, "F4", 0xffc1, Qt::Key_F4},
    {119, "End", 0xff57, Qt::Key_End},
    {120, "F2", 0xffbf, Qt::Key_F2},
    {121, "PageDown", 0xff56, Qt::Key_PageDown},
    {122, "F1", 0xffbe, Qt::Key_F1},
    {123, "Left", 0xff51, Qt::Key_Left},
    {124, "Right", 0xff53, Qt::Key_Right},
    {125, "Down", 0xff54, Qt::Key_Down},
    {126, "Up", 0xff52, Qt::Key_Up},
};

// Shifted symbols of a US layout and their key codes; X keysyms and Qt keys agree on these values.
constexpr std::pair<quint32, qint64> kShiftedSymbols[] = {
    {'!', 18}, {'@', 19}, {'#', 20}, {'$', 21}, {'%', 23}, {'^', 22}, {'&', 26}, {'*', 28},
    {'(', 25}, {')', 29}, {'_', 27}, {'+', 24}, {'{', 33}, {'}', 30}, {'|', 42}, {':', 41},
    {'"', 39}, {'<', 43}, {'>', 47}, {'?', 44}, {'~', 50},
};

constexpr quint32 kXKeysymIsoLeftTab = 0xfe20;

const KeyEntry *entryForCode(qint64 code)
{
    // Built once; a static local is initialised thread-safely.
    static const QHash<qint64, const KeyEntry *> byCode = [] {
        QHash<qint64, const KeyEntry *> table;
        for (const KeyEntry &entry : kKeys)
            table.insert(entry.code, &entry);
        return table;
    }();
    return byCode.value(code, nullptr);
}

std::optional<qint64> shiftedSymbol(quint32 value)
{
    for (const auto &[symbol, code] : kShiftedSymbols) {
        if (symbol == value)
            return code;
    }
    return std::nullopt;
}

} // namespace

ShortcutBinding::Modifiers ShortcutBinding::Modifiers::fromQt(Qt::KeyboardModifiers modifiers)
{
    qint64 raw = 0;
    if (modifiers & Qt::ControlModifier)
        raw |= Command;
    if (modifiers & Qt::ShiftModifier)
        raw |= Shift;
    if (modifiers & Qt::AltModifier)
        raw |= Option;
    if (modifiers & Qt::MetaModifier)
        raw |= Control;
    return Modifiers(raw);
}

Qt::KeyboardModifiers ShortcutBinding::Modifiers::toQt() const
{
    Qt::KeyboardModifiers result;
    if (contains(Command))
        result |= Qt::ControlModifier;
    if (contains(Shift))
        result |= Qt::ShiftModifier;
    if (contains(Option))
        result |= Qt::AltModifier;
    if (contains(Control))
        result |= Qt::MetaModifier;
    return result;
}

ShortcutBinding::Modifiers ShortcutBinding::Modifiers::fromX11State(quint32 state)
{
    // Lock (Caps Lock) and Mod2 (Num Lock) are not modifiers of a shortcut.
    qint64 raw = 0;
    if (state & kXControlMask)
        raw |= Command;
    if (state & kXShiftMask)
        raw |= Shift;
    if (state & kXMod1Mask)
        raw |= Option;
    if (state & kXMod4Mask)
        raw |= Control;
    return Modifiers(raw);
}

quint32 ShortcutBinding::Modifiers::toX11Mask() const
{
    quint32 mask = 0;
    if (contains(Command))
        mask |= kXControlMask;
    if (contains(Shift))
        mask |= kXShiftMask;
    if (contains(Option))
        mask |= kXMod1Mask;
    if (contains(Control))
        mask |= kXMod4Mask;
    return mask;
}

quint64 ShortcutBinding::eventFlags(Modifiers held)
{
    quint64 flags = 0;
    if (held.contains(Modifiers::Command))
        flags |= CommandFlag;
    if (held.contains(Modifiers::Shift))
        flags |= ShiftFlag;
    if (held.contains(Modifiers::Option))
        flags |= OptionFlag;
    if (held.contains(Modifiers::Control))
        flags |= ControlFlag;
    return flags;
}

QString ShortcutBinding::displayString() const
{
    QStringList parts;
    if (modifiers.contains(Modifiers::Control))
        parts << QStringLiteral("Super");
    if (modifiers.contains(Modifiers::Option))
        parts << QStringLiteral("Alt");
    if (modifiers.contains(Modifiers::Shift))
        parts << QStringLiteral("Shift");
    if (modifiers.contains(Modifiers::Command))
        parts << QStringLiteral("Ctrl");
    parts << keyName(keyCode);
    return parts.join(QStringLiteral(" + "));
}

const QHash<qint64, QString> &ShortcutBinding::keyNames()
{
    static const QHash<qint64, QString> names = [] {
        QHash<qint64, QString> table;
        for (const KeyEntry &entry : kKeys)
            table.insert(entry.code, QString::fromLatin1(entry.name));
        return table;
    }();
    return names;
}

QString ShortcutBinding::keyName(qint64 code)
{
    const QHash<qint64, QString> &names = keyNames();
    const auto it = names.constFind(code);
    if (it != names.cend())
        return *it;
    return QStringLiteral("Key(%1)").arg(code);
}

qsizetype ShortcutBinding::keyNameCount()
{
    return keyNames().size();
}

std::optional<quint32> ShortcutBinding::keyToX11Keysym(qint64 code)
{
    if (const KeyEntry *entry = entryForCode(code))
        return entry->keysym;
    return std::nullopt;
}

std::optional<int> ShortcutBinding::keyToQtKey(qint64 code)
{
    if (const KeyEntry *entry = entryForCode(code))
        return entry->qtKey;
    return std::nullopt;
}

std::optional<qint64> ShortcutBinding::keyFromX11Keysym(quint32 keysym)
{
    if (keysym >= 'A' && keysym <= 'Z')
        keysym += 'a' - 'A';
    if (keysym == kXKeysymIsoLeftTab)
        keysym = 0xff09;
    for (const KeyEntry &entry : kKeys) {
        if (entry.keysym == keysym)
            return entry.code;
    }
    return shiftedSymbol(keysym);
}

std::optional<qint64> ShortcutBinding::keyFromQtKey(int qtKey)
{
    if (qtKey == Qt::Key_Backtab)
        qtKey = Qt::Key_Tab;
    for (const KeyEntry &entry : kKeys) {
        if (entry.qtKey == qtKey)
            return entry.code;
    }
    if (qtKey < 0)
        return std::nullopt;
    return shiftedSymbol(quint32(qtKey));
}

QJsonObject ShortcutBinding::toJson() const
{
    return QJsonObject{
        {QStringLiteral("keyCode"), keyCode},
        {QStringLiteral("modifiers"), modifiers.rawValue},
    };
}

QByteArray ShortcutBinding::toJsonBytes() const
{
    return JsonCoding::toBytes(toJson());
}

std::optional<ShortcutBinding> ShortcutBinding::fromJson(const QJsonValue &json, QString *error)
{
    const auto obj = JsonCoding::object(json, QStringLiteral("ShortcutBinding"), error);
    if (!obj)
        return std::nullopt;
    const auto keyCode = JsonCoding::integer(*obj, QStringLiteral("keyCode"), error);
    if (!keyCode)
        return std::nullopt;
    const auto modifiers = JsonCoding::integer(*obj, QStringLiteral("modifiers"), error);
    if (!modifiers)
        return std::nullopt;
    return ShortcutBinding{*keyCode, Modifiers(*modifiers)};
}

std::optional<ShortcutBinding> ShortcutBinding::fromJsonBytes(const QByteArray &bytes, QString *error)
{
    return JsonCoding::decode<ShortcutBinding>(bytes, error);
}
