/*
 * Turns a shortcut into the forms other code needs: event flag bits, display text and stored JSON.
 * eventFlags() builds the bits that matches() in the header compares, so a press described by it
 * with the binding's own modifiers and key code matches. The key-name table is shared by
 * displayString(), keyName() and keyNameCount() through keyNames(), and a code outside it still
 * gets printable text. Reading JSON checks that both members are integers but not that the key
 * code is a named one.
 */
#include "core/ShortcutBinding.h"

#include "core/JsonCoding.h"

#include <QHash>

#include <utility>

namespace {

// Stored key code and its display name.
constexpr std::pair<qint64, const char *> kKeyNames[] = {
    {0, "A"},      {1, "S"},      {2, "D"},        {3, "F"},
    {4, "H"},      {5, "G"},      {6, "Z"},        {7, "X"},
    {8, "C"},      {9, "V"},      {11, "B"},       {12, "Q"},
    {13, "W"},     {14, "E"},     {15, "R"},       {16, "Y"},
    {17, "T"},     {18, "1"},     {19, "2"},       {20, "3"},
    {21, "4"},     {22, "6"},     {23, "5"},       {24, "="},
    {25, "9"},     {26, "7"},     {27, "-"},       {28, "8"},
    {29, "0"},     {30, "]"},     {31, "O"},       {32, "U"},
    {33, "["},     {34, "I"},     {35, "P"},       {36, "Return"},
    {37, "L"},     {38, "J"},     {39, "'"},       {40, "K"},
    {41, ";"},     {42, "\\"},    {43, ","},       {44, "/"},
    {45, "N"},     {46, "M"},     {47, "."},       {48, "Tab"},
    {49, "Space"}, {50, "`"},     {51, "Delete"},  {53, "Escape"},
    {76, "Enter"}, {96, "F5"},    {97, "F6"},      {98, "F7"},
    {99, "F3"},    {100, "F8"},   {101, "F9"},     {103, "F11"},
    {105, "F13"},  {107, "F14"},  {109, "F10"},    {111, "F12"},
    {113, "F15"},  {115, "Home"}, {116, "PageUp"}, {117, "ForwardDelete"},
    {118, "F4"},   {119, "End"},  {120, "F2"},     {121, "PageDown"},
    {122, "F1"},   {123, "Left"}, {124, "Right"},  {125, "Down"},
    {126, "Up"},
};

} // namespace

// Translates between two unrelated bit layouts, so the raw value can't be passed on directly.
// Shift and Command held, raw value 3, give 0x20000 | 0x100000 = 0x120000. Raw bits outside the
// four modifiers are dropped here.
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
    // The order of these tests is the order shown, whatever the bit values. Key code 14 with raw
    // modifiers 3 reads "Shift + Ctrl + E"; with no modifiers the key name stands alone.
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
    // Filled on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it. Later calls pay only for the lookup.
    static const QHash<qint64, QString> names = [] {
        QHash<qint64, QString> table;
        for (const auto &[code, name] : kKeyNames)
            table.insert(code, QString::fromLatin1(name));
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
    // The codes in the table have gaps: 10 is absent, for example, and shows as "Key(10)".
    return QStringLiteral("Key(%1)").arg(code);
}

qsizetype ShortcutBinding::keyNameCount()
{
    return keyNames().size();
}

QJsonObject ShortcutBinding::toJson() const
{
    // The raw value is written whole, including bits without a meaning, so a binding read back
    // compares equal to the one stored.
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
    // The first member that fails ends the reading, with the same error pointer handed to each
    // step.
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
