#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include "platform/SharedInstance.h"

#include <optional>

// Typed user preferences: strings, integers, doubles, bools and bytes keep their type
// across launches. One JSON file, rewritten atomically on every change. A file that does not
// parse is moved aside; one that cannot be read is never written over during that run. A change
// that cannot be written stays in effect for the run and is reported by saveFailed().
class Preferences : public QObject
{
    Q_OBJECT

public:
    enum class Type { String, Integer, Double, Bool, Data };
    // A larger file is not read (nor written over): settings are a few kilobytes.
    static constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;
    // A longer value (string or bytes, as stored) is refused when it is set: every change
    // rewrites the whole file, so one large value would slow every later one.
    static constexpr qint64 MaxValueBytes = 64 * 1024;

    explicit Preferences(const QString &filePath);

    // The application's store at standardFilePath(), created on first use.
    static Preferences &shared() { return SharedInstance<Preferences>::get(); }
    // $XDG_CONFIG_HOME/com.dunvik.corvane/preferences.json
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }

    bool contains(const QString &key) const;
    std::optional<Type> typeOf(const QString &key) const;
    // The stored value as QString, qint64, double, bool or QByteArray; invalid when absent.
    QVariant value(const QString &key) const;

    std::optional<QString> string(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> real(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;

    // False when the value is refused (over MaxValueBytes): it is not stored, the key keeps what
    // it had, and valueRefused() says why. A value that is stored but cannot be written is
    // reported by saveFailed().
    bool setString(const QString &key, const QString &value);
    bool setInteger(const QString &key, qint64 value);
    bool setReal(const QString &key, double value);
    bool setBool(const QString &key, bool value);
    bool setData(const QString &key, const QByteArray &value);
    void remove(const QString &key);

    // Where a file that did not parse was moved; empty when the load was clean.
    QString movedAsidePath() const { return m_movedAsidePath; }

Q_SIGNALS:
    // A change was not written; the file on disk keeps what it had.
    void saveFailed(const QString &why);
    // A value was too large to store; the key keeps what it had.
    void valueRefused(const QString &key, const QString &why);

private:
    friend class SharedInstance<Preferences>;
    Preferences()
        : Preferences(standardFilePath())
    {
    }

    struct Entry
    {
        Type type;
        QVariant value;
    };

    void load();
    bool set(const QString &key, Type type, const QVariant &value, qint64 storedBytes = 0);
    // The stored value when it is of the given type.
    std::optional<QVariant> typed(const QString &key, Type type) const;
    bool save();

    QString m_filePath;
    QString m_movedAsidePath;
    bool m_readOnly = false;
    QHash<QString, Entry> m_entries;
    // Entries of a form this build cannot read, kept verbatim so a save does not drop them.
    QJsonObject m_unreadable;
};
