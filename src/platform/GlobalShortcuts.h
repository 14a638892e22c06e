#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// System-wide key combinations: while a combination is bound, pressing it anywhere in the
// session reaches us (and not the focused application) as activated().
//
// Combinations are given in the stored key-code space (14 is E) with the stored modifier
// bits; each implementation maps them to the keys of its desktop. Several ids may bind the
// same combination; it is then taken once.
class GlobalShortcuts : public QObject
{
    Q_OBJECT

public:
    // The stored modifier bits.
    enum ModifierBit : qint64 { Command = 1, Shift = 2, Option = 4, Control = 8 };
    static constexpr qint64 kModifierBits = Command | Shift | Option | Control;

    struct Combination
    {
        qint64 keyCode = 0;
        // Stored modifier bits; bits other than the four above are ignored.
        qint64 modifiers = 0;

        bool operator==(const Combination &other) const
        {
            return keyCode == other.keyCode && (modifiers & kModifierBits) == (other.modifiers & kModifierBits);
        }
    };

    using QObject::QObject;

    // False when this desktop offers no way to take global keys; unavailableReason() says why.
    virtual bool isAvailable() const = 0;
    virtual QString unavailableReason() const { return {}; }

    // Takes (or retakes) the combination for id. A combination the system refuses is
    // reported by bindingFailed() and stays in failedIds() until a later attempt succeeds.
    void bind(int id, const Combination &combination);
    void unbind(int id);
    void unbindAll();
    // While suspended every combination is released, so the keys reach the focused window
    // (the shortcut recorder needs them); resuming takes them again.
    void setSuspended(bool suspended);
    bool isSuspended() const { return m_suspended; }

    QHash<int, Combination> bindings() const { return m_bindings; }
    QSet<int> failedIds() const;
    // The stored key code of a physical key (an X keycode on X11), when this desktop knows it.
    virtual std::optional<qint64> keyCodeForScanCode(quint32 scanCode) const;

Q_SIGNALS:
    // A bound combination was pressed (auto-repeat presses included): the key and the
    // stored modifier bits held.
    void activated(qint64 keyCode, qint64 modifiers);
    // The combination of id could not be taken; message says why.
    void bindingFailed(int id, const QString &message);
    void failedIdsChanged();

protected:
    // Makes the system's grabs match the combinations to hold (none while suspended).
    // Returns the combinations that could not be taken, with a message each.
    virtual QList<QPair<Combination, QString>> apply(const QList<Combination> &wanted) = 0;
    // Takes everything again (after the keyboard mapping changed).
    void reapply();

private:
    QHash<int, Combination> m_bindings;
    // The ids whose combination was refused, with that combination.
    QHash<int, Combination> m_failed;
    bool m_suspended = false;
};
