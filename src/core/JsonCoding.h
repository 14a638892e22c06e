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
std::optional<bool> boolean(const QJsonObject &object, const QString &key, QString *error);
std::optional<QUuid> uuid(const QJsonObject &object, const QString &key, QString *error);
std::optional<RefDate> date(const QJsonObject &object, const QString &key, QString *error);
std::optional<QJsonArray> array(const QJsonObject &object, const QString &key, QString *error);
std::optional<qint64> integerValue(const QJsonValue &value);

// Lists of any type with toJson() and a static fromJson(const QJsonValue &, QString *).
template<typename T>
QJsonArray toArray(const QList<T> &items)
{
    QJsonArray array;
    for (const T &item : items)
        array.append(item.toJson());
    return array;
}

template<typename T>
std::optional<QList<T>> listFromJson(const QJsonValue &value, QString *error = nullptr)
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

template<typename T>
QByteArray encodeList(const QList<T> &items)
{
    return toBytes(toArray(items));
}

template<typename T>
std::optional<QList<T>> decodeList(const QByteArray &bytes, QString *error = nullptr)
{
    const std::optional<QJsonValue> value = parse(bytes, error);
    if (!value)
        return std::nullopt;
    return listFromJson<T>(*value, error);
}

// One value of a type with toJson() and fromJson() from its JSON bytes.
template<typename T>
std::optional<T> decode(const QByteArray &bytes, QString *error = nullptr)
{
    const std::optional<QJsonValue> value = parse(bytes, error);
    if (!value)
        return std::nullopt;
    return T::fromJson(*value, error);
}

} // namespace JsonCoding
