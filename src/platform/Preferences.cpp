/*
 * Keeps typed settings in memory and mirrors them to one JSON file: the constructor loads it, and
 * an accepted set or a remove that finds its key writes the whole file again. Entries that were
 * understood live in m_entries; others are held as raw JSON in m_unreadable and merged back on
 * save. When an existing file could be neither read nor set aside, m_readOnly lets changes live in
 * memory but stops the writing. The typed getters answer only when the stored type is the one
 * asked for.
 */
#include "platform/Preferences.h"
#include "platform/PlatformLog.h"

#include "platform/CheckedFile.h"
#include "platform/DamagedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

// On disk every value is {"type": ..., "value": ...} so integers, doubles and bytes keep their type.
namespace {
// These names are part of the file format and readValue() matches the same strings, so changing
// one here alone makes values already saved unreadable.
const char *typeName(Preferences::Type type)
{
    switch (type) {
    case Preferences::Type::String:
        return "string";
    case Preferences::Type::Integer:
        return "integer";
    case Preferences::Type::Double:
        return "double";
    case Preferences::Type::Bool:
        return "bool";
    case Preferences::Type::Data:
        return "data";
    }
    return "string";
}

// A value of the stated type; nothing for a mismatch, a non-whole or out-of-range integer,
// or data that is not valid Base64.
std::optional<std::pair<Preferences::Type, QVariant>> readValue(const QString &type, const QJsonValue &value)
{
    using Type = Preferences::Type;
    if (type == QLatin1String("string") && value.isString())
        return std::pair{Type::String, QVariant(value.toString())};
    // JSON has one number type, so integers and doubles both pass isDouble(); only the stored type
    // name tells them apart.
    if (type == QLatin1String("integer") && value.isDouble()) {
        // toInteger() gives its fallback for fractions and out-of-range numbers.
        const qint64 a = value.toInteger(0);
        // Two different fallbacks expose a failure: 2.5 gives 0 and then 1, which differ, while a
        // real 0 gives 0 both times.
        if (a != value.toInteger(1))
            return std::nullopt;
        return std::pair{Type::Integer, QVariant::fromValue<qint64>(a)};
    }
    if (type == QLatin1String("double") && value.isDouble())
        return std::pair{Type::Double, QVariant(value.toDouble())};
    if (type == QLatin1String("bool") && value.isBool())
        return std::pair{Type::Bool, QVariant(value.toBool())};
    if (type == QLatin1String("data") && value.isString()) {
        // Without the abort flag Qt skips invalid characters, and damaged text would decode to
        // other bytes instead of failing.
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return std::pair{Type::Data, QVariant(*decoded)};
    }
    return std::nullopt;
}

}

Preferences::Preferences(const QString &filePath)
    : m_filePath(filePath)
{
    // Nobody can be connected to the signals during construction, so what goes wrong in load() is
    // logged and kept in members instead.
    load();
}

QString Preferences::standardFilePath()
{
    // The generic location has no application name in it, so the path does not depend on what the
    // application calls itself.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/com.dunvik.corvane/preferences.json");
}

void Preferences::load()
{
    // A save cut short by a kill leaves its temporary file beside the preferences.
    const QFileInfo file(m_filePath);
    CheckedFile::removeLeftovers(file.absolutePath(), file.fileName());
    QByteArray bytes;
    QString unread;
    const CheckedFile::Reading reading = CheckedFile::read(m_filePath, MaxFileBytes, &bytes, &unread);
    // No file is the normal first run: the object stays empty and writable, and the first change
    // creates the file.
    if (reading == CheckedFile::Reading::Missing)
        return;
    if (reading != CheckedFile::Reading::Read) {
        // Writing now would replace a file we never read: keep changes in memory for this run.
        m_readOnly = true;
        qCWarning(lcPlatform, "[Corvane] Cannot read preferences %s: %s; changes will not be saved",
                  qPrintable(m_filePath), qPrintable(unread));
        return;
    }

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // An empty file and a top-level array end here too, since neither gives an object.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // Keep the user's file for inspection; a fresh one is written on the next change.
        QString why;
        if (const std::optional<QString> aside = moveDamagedFileAside(m_filePath, {}, &why)) {
            m_movedAsidePath = *aside;
            qCWarning(lcPlatform, "[Corvane] Preferences file did not parse (%s); moved it to %s",
                      qPrintable(error.error != QJsonParseError::NoError ? error.errorString()
                                                                         : QStringLiteral("not an object")),
                      qPrintable(*aside));
        } else {
            // Never overwrite what we could not keep: changes stay in memory for this run.
            m_readOnly = true;
            qCWarning(lcPlatform,
                      "[Corvane] Preferences file did not parse and could not be moved aside (%s); changes will not be "
                      "saved: %s",
                      qPrintable(why), qPrintable(m_filePath));
        }
        return;
    }

    const QJsonObject root = doc.object();
    QStringList oversized;
    for (auto it = root.begin(); it != root.end(); ++it) {
        // An entry that is no object becomes an empty one here, so it has no type and is kept raw
        // in m_unreadable below.
        const QJsonObject item = it.value().toObject();
        // Only strings and Base64 data can grow large; for numbers and booleans toString() is
        // empty and passes the size check.
        const QString stored = item.value(QStringLiteral("value")).toString();
        // A text of n UTF-16 units takes at least n and at most 3n bytes of UTF-8, so only lengths
        // in between are converted to be measured. With a limit of 3000, 900 units pass at once,
        // 1500 are converted, and 3001 are over without converting.
        if (stored.size() > MaxValueBytes
            || (stored.size() * 3 > MaxValueBytes && stored.toUtf8().size() > MaxValueBytes)) {
            // Every later save would write it again: left out, as a value that size is when set.
            oversized.append(it.key());
            continue;
        }
        const QString type = item.value(QStringLiteral("type")).toString();
        const QJsonValue value = item.value(QStringLiteral("value"));
        // A single odd entry is not fatal: its reader falls back to its default, and the entry
        // is written back as it was until the key is set or removed.
        if (const auto typed = readValue(type, value)) {
            m_entries.insert(it.key(), {typed->first, typed->second});
        } else {
            m_unreadable.insert(it.key(), it.value());
            qCWarning(lcPlatform, "[Corvane] Ignoring preference %s of unknown form", qPrintable(it.key()));
        }
    }
    if (oversized.isEmpty())
        return;
    QString why;
    // The oversized entries are in neither map at this point, so the next save drops them from the
    // file; the copy has to exist before that can happen.
    if (const std::optional<QString> copy = copyDamagedFileAside(m_filePath, &why)) {
        qCWarning(lcPlatform,
                  "[Corvane] Preferences %s are over %lld bytes and are left out; the file as it was is kept "
                  "at %s",
                  qPrintable(oversized.join(QStringLiteral(", "))), MaxValueBytes, qPrintable(*copy));
        return;
    }
    // Nothing may be lost: without a copy they are written back as they were.
    for (const QString &key : std::as_const(oversized))
        m_unreadable.insert(key, root.value(key));
    qCWarning(lcPlatform, "[Corvane] Preferences %s are over %lld bytes and are not read (no copy of the file: %s)",
              qPrintable(oversized.join(QStringLiteral(", "))), MaxValueBytes, qPrintable(why));
}

bool Preferences::save()
{
    if (m_readOnly) {
        // The change that led here is already in memory and stays readable for this run; only the
        // file is left alone.
        Q_EMIT saveFailed(
            QStringLiteral("The preferences file %1 could not be read, so it is not written over").arg(m_filePath));
        return false;
    }
    // The two maps share no key, because set() takes a key out of m_unreadable before adding it to
    // m_entries. The inserts below therefore replace no raw entry.
    QJsonObject root = m_unreadable;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        QJsonObject item;
        item.insert(QStringLiteral("type"), QLatin1String(typeName(it->type)));
        switch (it->type) {
        case Type::String:
            item.insert(QStringLiteral("value"), it->value.toString());
            break;
        case Type::Integer:
            // Passed on as a 64-bit integer: going through a double would round values beyond
            // 2^53, such as 9007199254740993 to 9007199254740992.
            item.insert(QStringLiteral("value"), it->value.toLongLong());
            break;
        case Type::Double:
            item.insert(QStringLiteral("value"), it->value.toDouble());
            break;
        case Type::Bool:
            item.insert(QStringLiteral("value"), it->value.toBool());
            break;
        case Type::Data:
            item.insert(QStringLiteral("value"), QString::fromLatin1(it->value.toByteArray().toBase64()));
            break;
        }
        root.insert(it.key(), item);
    }

    QString why;
    // After a failed write the change remains in memory, and the next save tries again with
    // everything.
    if (!CheckedFile::save(m_filePath, QJsonDocument(root).toJson(QJsonDocument::Indented), &why)) {
        qCWarning(lcPlatform, "[Corvane] Cannot write preferences %s: %s", qPrintable(m_filePath), qPrintable(why));
        Q_EMIT saveFailed(why);
        return false;
    }
    return true;
}

// A key held only in m_unreadable counts as absent here, though it is still in the file.
bool Preferences::contains(const QString &key) const
{
    return m_entries.contains(key);
}

std::optional<Preferences::Type> Preferences::typeOf(const QString &key) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        return std::nullopt;
    return it->type;
}

QVariant Preferences::value(const QString &key) const
{
    return m_entries.value(key).value;
}

// Types are not converted into each other: a key stored as integer 3 gives nothing when read
// through real() or string().
std::optional<QVariant> Preferences::typed(const QString &key, Type type) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend() || it->type != type)
        return std::nullopt;
    return it->value;
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const std::optional<QVariant> value = typed(key, Type::String);
    return value ? std::optional(value->toString()) : std::nullopt;
}

std::optional<qint64> Preferences::integer(const QString &key) const
{
    const std::optional<QVariant> value = typed(key, Type::Integer);
    return value ? std::optional(value->toLongLong()) : std::nullopt;
}

std::optional<double> Preferences::real(const QString &key) const
{
    const std::optional<QVariant> value = typed(key, Type::Double);
    return value ? std::optional(value->toDouble()) : std::nullopt;
}

std::optional<bool> Preferences::boolean(const QString &key) const
{
    const std::optional<QVariant> value = typed(key, Type::Bool);
    return value ? std::optional(value->toBool()) : std::nullopt;
}

std::optional<QByteArray> Preferences::data(const QString &key) const
{
    const std::optional<QVariant> value = typed(key, Type::Data);
    return value ? std::optional(value->toByteArray()) : std::nullopt;
}

// The result says whether the value was accepted, not whether it reached the disk; a failed write
// is told by saveFailed() alone.
bool Preferences::set(const QString &key, Type type, const QVariant &value, qint64 storedBytes)
{
    // Checked before anything changes, so a refused value leaves the earlier one in place, in
    // memory and in the file.
    if (storedBytes > MaxValueBytes) {
        const QString why =
            QStringLiteral("The value of %1 is %2 bytes, more than the %3 bytes a setting may hold; it was not stored")
                .arg(key)
                .arg(storedBytes)
                .arg(MaxValueBytes);
        qCWarning(lcPlatform, "[Corvane] %s", qPrintable(why));
        Q_EMIT valueRefused(key, why);
        return false;
    }
    m_unreadable.remove(key);
    m_entries.insert(key, {type, value});
    save();
    return true;
}

// Strings are stored as UTF-8 (escaping aside), bytes as Base64.
bool Preferences::setString(const QString &key, const QString &value)
{
    // Converted only when it could be over: a UTF-16 unit is at most 3 bytes of UTF-8.
    const qint64 bytes = value.size() * 3 > MaxValueBytes ? value.toUtf8().size() : value.size();
    // When the text was not converted, bytes is just its UTF-16 length. That may be less than the
    // real size, but the real size is then known to fit.
    return set(key, Type::String, value, bytes);
}
bool Preferences::setInteger(const QString &key, qint64 value)
{
    return set(key, Type::Integer, QVariant::fromValue(value));
}
bool Preferences::setReal(const QString &key, double value)
{
    return set(key, Type::Double, value);
}
bool Preferences::setBool(const QString &key, bool value)
{
    return set(key, Type::Bool, value);
}
bool Preferences::setData(const QString &key, const QByteArray &value)
{
    // Base64 writes 4 characters for each started group of 3 bytes: 10 bytes count as (10 + 2) / 3
    // * 4 = 16. The size is widened first so the sum is done in 64 bits.
    return set(key, Type::Data, value, (qint64(value.size()) + 2) / 3 * 4);
}

void Preferences::remove(const QString &key)
{
    const bool removedUnreadable = m_unreadable.contains(key);
    m_unreadable.remove(key);
    // The removal stands left of the || so that it runs whatever m_unreadable held. Removing an
    // unknown key writes nothing.
    if (m_entries.remove(key) || removedUnreadable)
        save();
}
