#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The assistant's JSON conventions beyond the shared strict readers: optional members (missing
// and null both mean absent), base64 bytes, and "/" written as "\/" in files and request bodies.
namespace AssistantJson {

// Whether the member is there and not null.
bool isPresent(const QJsonObject &object, const QString &key);
// An optional string member; false (with *error) when present with another JSON type.
bool optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *error);
// Standard base64 with padding; anything else fails.
std::optional<QByteArray> base64(const QString &text, QString *error);
// Compact JSON with every "/" escaped. "/" can only stand inside strings there, so this is exact.
QByteArray escapeSlashes(const QByteArray &compactJson);

}
