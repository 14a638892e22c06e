#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The actions of the generate call and the keys each one needs.
namespace GenerateActions {
QStringList knownActions();
// The text keys an action needs besides "action"; empty for an unknown action.
QStringList requiredKeys(const QString &action);
// Why the payload cannot be served, or nothing when it can.
std::optional<QString> validate(const QJsonObject &payload);
}
