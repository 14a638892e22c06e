#include "GenerateActions.h"

QStringList GenerateActions::knownActions()
{
    return {QStringLiteral("grammar"), QStringLiteral("translate_rich"), QStringLiteral("word_definition"),
            QStringLiteral("word_lookup")};
}

QStringList GenerateActions::requiredKeys(const QString &action)
{
    if (action == QLatin1String("grammar"))
        return {QStringLiteral("text"), QStringLiteral("native_language")};
    if (action == QLatin1String("translate_rich"))
        return {QStringLiteral("text"), QStringLiteral("native_language"), QStringLiteral("learning_language")};
    if (action == QLatin1String("word_definition"))
        return {QStringLiteral("word"), QStringLiteral("native_language"), QStringLiteral("learning_language")};
    if (action == QLatin1String("word_lookup"))
        return {QStringLiteral("word"), QStringLiteral("sentence"), QStringLiteral("native_language")};
    return {};
}

std::optional<QString> GenerateActions::validate(const QJsonObject &payload)
{
    const QJsonValue action = payload.value(QLatin1String("action"));
    if (!action.isString())
        return QStringLiteral("missing action");
    const QStringList keys = requiredKeys(action.toString());
    if (keys.isEmpty())
        return QStringLiteral("unknown action");
    for (const QString &key : keys) {
        if (!payload.value(key).isString())
            return QStringLiteral("missing or non-text field: ") + key;
    }
    return std::nullopt;
}
