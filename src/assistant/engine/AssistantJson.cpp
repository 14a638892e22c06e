/*
 * Helps the chat and request code read optional JSON members and strict base64, and write slashes
 * the escaped way, without keeping any state.
 */
#include "assistant/engine/AssistantJson.h"

#include "core/JsonCoding.h"

#include <QJsonValue>

bool AssistantJson::isPresent(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

bool AssistantJson::optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out,
                                   QString *error)
{
    // Cleared first, so a missing, null or mistyped member never leaves an earlier value behind.
    out.reset();
    if (!isPresent(object, key))
        return true;
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        JsonCoding::setError(error, QStringLiteral("Member \"%1\" is not a string").arg(key));
        return false;
    }
    out = value.toString();
    return true;
}

std::optional<QByteArray> AssistantJson::base64(const QString &text, QString *error)
{
    const QByteArray latin = text.toLatin1();
    // Qt's decoder forgives missing padding; the format asks for it.
    const bool padded = latin.size() % 4 == 0;
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // Turning the bytes back into text catches characters Latin-1 cannot hold. "TQ==" decodes to
    // "M", while "TQ" fails because its length is not a multiple of four.
    if (!padded || !decoded || QString::fromLatin1(latin) != text) {
        JsonCoding::setError(error, QStringLiteral("Invalid base64 data"));
        return std::nullopt;
    }
    return *decoded;
}

QByteArray AssistantJson::escapeSlashes(const QByteArray &compactJson)
{
    QByteArray escaped = compactJson;
    escaped.replace('/', "\\/");
    return escaped;
}
