/*
 * Checks a generate payload before it is served. validate() reads the action, asks requiredKeys()
 * which text fields it needs and tests each one: language fields against knownLanguages(), the
 * others against maxLength(). The first fault found is returned as text and ends the check.
 */
#include "GenerateActions.h"

// validate() does not consult this list: a new action must be added to requiredKeys() too, or it
// is refused as unknown.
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
    // validate() takes the empty list as unknown, so each action needs at least one key.
    return {};
}

const QStringList &GenerateActions::knownLanguages()
{
    static const QStringList languages{
        QStringLiteral("English"),
        QStringLiteral("Chinese (Simplified)"),
        QStringLiteral("Chinese (Traditional)"),
        QStringLiteral("Japanese"),
        QStringLiteral("Korean"),
        QStringLiteral("Spanish"),
        QStringLiteral("French"),
        QStringLiteral("German"),
        QStringLiteral("Russian"),
        QStringLiteral("Portuguese"),
        QStringLiteral("Arabic"),
        QStringLiteral("Hindi"),
        QStringLiteral("Italian"),
        QStringLiteral("Dutch"),
        QStringLiteral("Swedish"),
        QStringLiteral("Polish"),
        QStringLiteral("Turkish"),
        QStringLiteral("Thai"),
        QStringLiteral("Vietnamese"),
        QStringLiteral("Indonesian"),
    };
    return languages;
}

qsizetype GenerateActions::maxLength(const QString &key)
{
    // The client sends a selection whole and a word or its sentence from a result; the body
    // limit of 1 MiB bounds the text, these bound the rest.
    if (key == QLatin1String("word"))
        return 1000;
    if (key == QLatin1String("sentence"))
        return 10000;
    return 200000;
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
        const QJsonValue value = payload.value(key);
        // A missing key yields an undefined value, which is not a string, so absent, null and
        // numeric fields all end here.
        if (!value.isString())
            return QStringLiteral("missing or non-text field: ") + key;
        // Matched by suffix, so a new key ending this way is held to the list without a change
        // here; the comparison is exact and case-sensitive.
        if (key.endsWith(QLatin1String("_language"))) {
            if (!knownLanguages().contains(value.toString()))
                return QStringLiteral("unknown language in ") + key;
        } else if (value.toString().size() > maxLength(key)) {
            // A word of 1000 units passes and one of 1001 does not; an empty string passes as
            // well.
            return QStringLiteral("field too long: ") + key;
        }
    }
    // Keys the action does not need are ignored.
    return std::nullopt;
}
