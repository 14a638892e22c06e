#pragma once

#include "core/RefDate.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Strict reading and plain writing of the JSON the app stores for itself: every member is
// required and must have the right JSON type, unknown members are ignored, UUIDs are written
// in upper case and dates as seconds since 2001-01-01. A failed read says why in *error.
namespace JsonCoding {

// Upper-case canonical 8-4-4-4-12 form.
QString uuidText(const QUuid &uuid);
// Canonical form in either case; braces, missing hyphens or a wrong length give nothing.
std::optional<QUuid> parseUuid(const QString &text);

// Compact text of a JSON object or array.
QByteArray toBytes(const QJsonObject &object);
QByteArray toBytes(const QJsonArray &array);
// The top-level value of a JSON document (an object or an array); nothing when it does not parse.
std::optional<QJsonValue> parse(const QByteArray &bytes, QString *error = nullptr);

void setError(QString *error, const QString &message);

// Member readers: each fails, with a message, on a missing member or a wrong JSON type.
std::optional<QJsonObject> object(const QJsonValue &value, const QString &what, QString *error);
std::optional<QJsonValue> member(const QJsonObject &object, const QString &key, QString *error);
std::optional<QString> string(const QJsonObject &object, const QString &key, QString *error);
// A JSON number that is a whole value within the 64-bit range.
std::optional<qint64> integer(const QJsonObject &object, const QString &key, QString *error);
std::optional<double> number(const QJsonObject &object, const QString &key, QString *error);
std::optional<QUuid> uuid(const QJsonObject &object, const QString &key, QString *error);
std::optional<RefDate> date(const QJsonObject &object, const QString &key, QString *error);

// Lists of any type with toJson() and a static fromJson(const QJsonValue &, QString *).
template <typename T> QJsonArray toArray(const QList<T> &items)
{
    QJsonArray array;
    for (const T &item : items)
        array.append(item.toJson());
    return array;
}

template <typename T> std::optional<QList<T>> listFromJson(const QJsonValue &value, QString *error = nullptr)
{
    if (!value.isArray()) {
        setError(error, QStringLiteral("Expected an array"));
        return std::nullopt;
    }
    const QJsonArray array = value.toArray();
    QList<T> items;
    items.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        std::optional<T> item = T::fromJson(array.at(i), error);
        if (!item) {
            if (error)
                *error = QStringLiteral("Item %1: %2").arg(i).arg(*error);
            return std::nullopt;
        }
        items.append(std::move(*item));
    }
    return items;
}

template <typename T> QByteArray encodeList(const QList<T> &items)
{
    return toBytes(toArray(items));
}

template <typename T> std::optional<QList<T>> decodeList(const QByteArray &bytes, QString *error = nullptr)
{
    const std::optional<QJsonValue> value = parse(bytes, error);
    if (!value)
        return std::nullopt;
    return listFromJson<T>(*value, error);
}

// Reads the members of one object in order and keeps the first failure, so a record's
// decoder lists its fields once:
//     Reader r(json, "Thing", error);
//     Thing thing{r.uuid("id"), r.string("name")};
//     return r.finish(thing);
class Reader
{
public:
    Reader(const QJsonValue &value, const QString &what, QString *error);

    QString string(const QString &key)
    {
        return read<QString>([&] { return JsonCoding::string(m_object, key, m_error); });
    }
    QUuid uuid(const QString &key)
    {
        return read<QUuid>([&] { return JsonCoding::uuid(m_object, key, m_error); });
    }
    RefDate date(const QString &key)
    {
        return read<RefDate>([&] { return JsonCoding::date(m_object, key, m_error); });
    }

    template <typename T> QList<T> list(const QString &key)
    {
        if (!m_ok)
            return {};
        const std::optional<QJsonValue> value = member(m_object, key, m_error);
        if (!value)
            return fail<QList<T>>();
        std::optional<QList<T>> items = listFromJson<T>(*value, m_error);
        if (!items) {
            setError(m_error, QStringLiteral("Member \"%1\": %2").arg(key, m_error ? *m_error : QString()));
            return fail<QList<T>>();
        }
        return *items;
    }

    template <typename T> std::optional<T> finish(T &&value) const
    {
        if (!m_ok)
            return std::nullopt;
        return std::forward<T>(value);
    }

private:
    template <typename T, typename ReadMember> T read(ReadMember &&readMember)
    {
        // After the first failure nothing more is read, so the error names the first bad member.
        if (!m_ok)
            return T();
        std::optional<T> value = readMember();
        if (!value)
            return fail<T>();
        return std::move(*value);
    }
    template <typename T> T fail()
    {
        m_ok = false;
        return T();
    }

    QJsonObject m_object;
    QString *m_error;
    bool m_ok = true;
};

// One value of a type with toJson() and fromJson() from its JSON bytes.
template <typename T> std::optional<T> decode(const QByteArray &bytes, QString *error = nullptr)
{
    const std::optional<QJsonValue> value = parse(bytes, error);
    if (!value)
        return std::nullopt;
    return T::fromJson(*value, error);
}

} // namespace JsonCoding
