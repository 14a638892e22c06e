#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The actions of the generate call, the keys each one needs and what their values may be.
namespace GenerateActions {
QStringList knownActions();
// The text keys an action needs besides "action"; empty for an unknown action.
QStringList requiredKeys(const QString &action);
// The language names the client offers; a language field must be one of them.
const QStringList &knownLanguages();
// The longest value a text key may have, in UTF-16 units.
qsizetype maxLength(const QString &key);
// Why the payload cannot be served, or nothing when it can.
std::optional<QString> validate(const QJsonObject &payload);
}
