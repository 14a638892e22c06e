#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

#include <optional>

// One global shortcut: a key and the exact set of modifiers that must be held.
//
// Key codes are kept in the stored key-code space (14 is E) so stored bindings keep their
// meaning; the X11 layer and the shortcut recorder map them to the keys of this desktop.
// Modifiers map Command to Ctrl, Option to Alt, Control to Super.
struct ShortcutBinding
{
    // Raw bits: Command 1, Shift 2, Option 4, Control 8; other bits are kept but mean nothing.
    struct Modifiers
    {
        enum Flag : qint64 { Command = 1, Shift = 2, Option = 4, Control = 8 };

        qint64 rawValue = 0;

        constexpr Modifiers() = default;
        constexpr Modifiers(qint64 raw)
            : rawValue(raw)
        {
        }
        constexpr bool contains(Flag flag) const { return (rawValue & flag) != 0; }
        constexpr bool operator==(const Modifiers &) const = default;
    };

    // The event flag bits that matches() reads; eventFlags() builds them from the modifiers held.
    static constexpr quint64 CommandFlag = 0x100000; // bit 20
    static constexpr quint64 ShiftFlag = 0x20000; // bit 17
    static constexpr quint64 OptionFlag = 0x80000; // bit 19
    static constexpr quint64 ControlFlag = 0x40000; // bit 18

    qint64 keyCode = 0;
    Modifiers modifiers;

    constexpr bool operator==(const ShortcutBinding &) const = default;

    // Defaults of the three global shortcuts: Alt+E, Ctrl+E, Shift+Ctrl+E on this desktop.
    static constexpr ShortcutBinding defaultRefine() { return {14, Modifiers::Option}; }
    static constexpr ShortcutBinding defaultTranslate() { return {14, Modifiers::Command}; }
    static constexpr ShortcutBinding defaultScreenshotTranslate()
    {
        return {14, Modifiers::Shift | Modifiers::Command};
    }

    // Exact match of a key-down: same key code, and each of the four modifier bits of the event
    // flags set exactly when the binding holds that modifier. No other bit is read.
    constexpr bool matches(qint64 eventKeyCode, quint64 eventFlags) const
    {
        return eventKeyCode == keyCode && ((eventFlags & CommandFlag) != 0) == modifiers.contains(Modifiers::Command)
            && ((eventFlags & ShiftFlag) != 0) == modifiers.contains(Modifiers::Shift)
            && ((eventFlags & OptionFlag) != 0) == modifiers.contains(Modifiers::Option)
            && ((eventFlags & ControlFlag) != 0) == modifiers.contains(Modifiers::Control);
    }
    // Event flags of a key press with these modifiers held.
    static quint64 eventFlags(Modifiers held);

    // "Super + Alt + Shift + Ctrl + Space": the modifiers held, in that order, then the key name.
    QString displayString() const;
    // The key's name, or "Key(<code>)" for a code without one.
    static QString keyName(qint64 keyCode);
    // Every key code that has a name of its own, with that name; built once.
    static const QHash<qint64, QString> &keyNames();
    static qsizetype keyNameCount();

    // {"keyCode":14,"modifiers":4}; both members required and integers, others ignored.
    QJsonObject toJson() const;
    QByteArray toJsonBytes() const;
    static std::optional<ShortcutBinding> fromJson(const QJsonValue &json, QString *error = nullptr);
    static std::optional<ShortcutBinding> fromJsonBytes(const QByteArray &bytes, QString *error = nullptr);
};

constexpr ShortcutBinding::Modifiers::Flag operator|(ShortcutBinding::Modifiers::Flag a,
                                                     ShortcutBinding::Modifiers::Flag b)
{
    return ShortcutBinding::Modifiers::Flag(qint64(a) | qint64(b));
}

Q_DECLARE_METATYPE(ShortcutBinding)
