/*
 * Turns JSON text and its members into typed values; missing or wrongly typed input gives an empty
 * optional and a message instead of a default. The typed readers build on each other: string(),
 * integer() and number() fetch through member(), uuid() goes through string() and date() through
 * number(). The step that fails writes the message, and its callers hand the empty result on
 * without replacing it.
 */
#include "core/JsonCoding.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace JsonCoding {

// parseUuid() accepts both cases, so text written here reads back as the same id.
QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// The pattern covers the whole text, and \z, unlike $, also refuses a trailing line break. The
// all-zero id fits the pattern, so it comes back as a value although QUuid calls it null.
std::optional<QUuid> parseUuid(const QString &text)
{
    // QUuid alone also accepts braces and other forms; stored ids are only ever canonical.
    static const QRegularExpression canonical(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    if (!canonical.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

QByteArray toBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray toBytes(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QJsonValue> parse(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Empty input is a parse error too and ends here.
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, QStringLiteral("Invalid JSON: %1").arg(parseError.errorString()));
        return std::nullopt;
    }
    if (document.isArray())
        return QJsonValue(document.array());
    if (document.isObject())
        return QJsonValue(document.object());
    setError(error, QStringLiteral("Invalid JSON: no object or array"));
    return std::nullopt;
}

void setError(QString *error, const QString &message)
{
    // Callers may pass no error string, which is why the functions here write messages through
    // this one.
    if (error)
        *error = message;
}

std::optional<QJsonObject> object(const QJsonValue &value, const QString &what, QString *error)
{
    if (!value.isObject()) {
        setError(error, QStringLiteral("Expected an object for %1").arg(what));
        return std::nullopt;
    }
    return value.toObject();
}

std::optional<QJsonValue> member(const QJsonObject &object, const QString &key, QString *error)
{
    const auto it = object.constFind(key);
    // A member whose value is null is present: it is returned, and the typed readers then report
    // it as having the wrong type, not as missing.
    if (it == object.constEnd()) {
        setError(error, QStringLiteral("Missing member \"%1\"").arg(key));
        return std::nullopt;
    }
    return it.value();
}

namespace {
void typeError(QString *error, const QString &key, const char *type)
{
    setError(error, QStringLiteral("Member \"%1\" is not %2").arg(key, QLatin1String(type)));
}

// For 5 both calls give 5, and for 0 both give 0. For 5.5 they give 0 and 1, which differ, so the
// value is refused.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() falls back to its default for fractions and out-of-range values,
    // so two different defaults tell a whole number from everything else.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}
}

std::optional<QString> string(const QJsonObject &object, const QString &key, QString *error)
{
    const std::optional<QJsonValue> value = member(object, key, error);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        typeError(error, key, "a string");
        return std::nullopt;
    }
    return value->toString();
}

std::optional<qint64> integer(const QJsonObject &object, const QString &key, QString *error)
{
    const std::optional<QJsonValue> value = member(object, key, error);
    if (!value)
        return std::nullopt;
    // integerValue() does not know the key, so the message is written here.
    const std::optional<qint64> result = integerValue(*value);
    if (!result)
        typeError(error, key, "an integer");
    return result;
}

std::optional<double> number(const QJsonObject &object, const QString &key, QString *error)
{
    const std::optional<QJsonValue> value = member(object, key, error);
    if (!value)
        return std::nullopt;
    // JSON has one number type, so a whole number such as 3 passes and comes back as 3.0.
    if (!value->isDouble()) {
        typeError(error, key, "a number");
        return std::nullopt;
    }
    return value->toDouble();
}

std::optional<QUuid> uuid(const QJsonObject &object, const QString &key, QString *error)
{
    const std::optional<QString> text = string(object, key, error);
    if (!text)
        return std::nullopt;
    std::optional<QUuid> result = parseUuid(*text);
    // Only a string that is no canonical UUID is reported here; for a missing member or another
    // type string() has already written its message.
    if (!result)
        setError(error, QStringLiteral("Member \"%1\" is not a UUID: %2").arg(key, *text));
    return result;
}

// The number is taken as it stands, with fractions and negative values kept and no range checked.
std::optional<RefDate> date(const QJsonObject &object, const QString &key, QString *error)
{
    const std::optional<double> seconds = number(object, key, error);
    if (!seconds)
        return std::nullopt;
    return RefDate{*seconds};
}

// When the value is no object, m_object stays empty and m_ok is false. The error pointer is kept,
// so the string behind it should live as long as the Reader.
Reader::Reader(const QJsonValue &value, const QString &what, QString *error)
    : m_error(error)
{
    const std::optional<QJsonObject> obj = object(value, what, error);
    m_ok = obj.has_value();
    if (obj)
        m_object = *obj;
}

} // namespace JsonCoding
