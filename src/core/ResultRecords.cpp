#include "core/ResultRecords.h"

#include "core/JsonCoding.h"

using namespace JsonCoding;

namespace {
const QString kGrammar = QStringLiteral("grammar");
const QString kTranslation = QStringLiteral("translation");
const QString kPayload = QStringLiteral("_0");
}

QJsonObject GrammarCorrection::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("original"), original},
        {QStringLiteral("corrected"), corrected},
        {QStringLiteral("explanation"), explanation},
    };
}

std::optional<GrammarCorrection> GrammarCorrection::fromJson(const QJsonValue &json, QString *error)
{
    const auto obj = object(json, QStringLiteral("GrammarCorrection"), error);
    if (!obj)
        return std::nullopt;
    const auto id = uuid(*obj, QStringLiteral("id"), error);
    if (!id)
        return std::nullopt;
    const auto original = string(*obj, QStringLiteral("original"), error);
    if (!original)
        return std::nullopt;
    const auto corrected = string(*obj, QStringLiteral("corrected"), error);
    if (!corrected)
        return std::nullopt;
    const auto explanation = string(*obj, QStringLiteral("explanation"), error);
    if (!explanation)
        return std::nullopt;
    return GrammarCorrection{*id, *original, *corrected, *explanation};
}

QJsonObject GrammarAlternative::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("label"), label},
        {QStringLiteral("expression"), expression},
        {QStringLiteral("note"), note},
    };
}

std::optional<GrammarAlternative> GrammarAlternative::fromJson(const QJsonValue &json, QString *error)
{
    const auto obj = object(json, QStringLiteral("GrammarAlternative"), error);
    if (!obj)
        return std::nullopt;
    const auto id = uuid(*obj, QStringLiteral("id"), error);
    if (!id)
        return std::nullopt;
    const auto label = string(*obj, QStringLiteral("label"), error);
    if (!label)
        return std::nullopt;
    const auto expression = string(*obj, QStringLiteral("expression"), error);
    if (!expression)
        return std::nullopt;
    const auto note = string(*obj, QStringLiteral("note"), error);
    if (!note)
        return std::nullopt;
    return GrammarAlternative{*id, *label, *expression, *note};
}

QJsonObject GrammarResult::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("originalText"), originalText},
        {QStringLiteral("correctedText"), correctedText},
        {QStringLiteral("corrections"), toArray(corrections)},
        {QStringLiteral("alternatives"), toArray(alternatives)},
        {QStringLiteral("explanationMarkdown"), explanationMarkdown},
        {QStringLiteral("timestamp"), timestamp.seconds},
    };
}

std::optional<GrammarResult> GrammarResult::fromJson(const QJsonValue &json, QString *error)
{
    const auto obj = object(json, QStringLiteral("GrammarResult"), error);
    if (!obj)
        return std::nullopt;
    const auto id = uuid(*obj, QStringLiteral("id"), error);
    if (!id)
        return std::nullopt;
    const auto originalText = string(*obj, QStringLiteral("originalText"), error);
    if (!originalText)
        return std::nullopt;
    const auto correctedText = string(*obj, QStringLiteral("correctedText"), error);
    if (!correctedText)
        return std::nullopt;
    const auto correctionsValue = member(*obj, QStringLiteral("corrections"), error);
    if (!correctionsValue)
        return std::nullopt;
    const auto corrections = listFromJson<GrammarCorrection>(*correctionsValue, error);
    if (!corrections) {
        setError(error, QStringLiteral("Member \"corrections\": %1").arg(error ? *error : QString()));
        return std::nullopt;
    }
    const auto alternativesValue = member(*obj, QStringLiteral("alternatives"), error);
    if (!alternativesValue)
        return std::nullopt;
    const auto alternatives = listFromJson<GrammarAlternative>(*alternativesValue, error);
    if (!alternatives) {
        setError(error, QStringLiteral("Member \"alternatives\": %1").arg(error ? *error : QString()));
        return std::nullopt;
    }
    const auto explanationMarkdown = string(*obj, QStringLiteral("explanationMarkdown"), error);
    if (!explanationMarkdown)
        return std::nullopt;
    const auto timestamp = date(*obj, QStringLiteral("timestamp"), error);
    if (!timestamp)
        return std::nullopt;
    return GrammarResult{*id, *originalText, *correctedText, *corrections, *alternatives, *explanationMarkdown, *timestamp};
}

QJsonObject TranslationResult::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("originalText"), originalText},
        {QStringLiteral("translatedText"), translatedText},
        {QStringLiteral("sourceLanguage"), sourceLanguage},
        {QStringLiteral("targetLanguage"), targetLanguage},
        {QStringLiteral("timestamp"), timestamp.seconds},
    };
}

std::optional<TranslationResult> TranslationResult::fromJson(const QJsonValue &json, QString *error)
{
    const auto obj = object(json, QStringLiteral("TranslationResult"), error);
    if (!obj)
        return std::nullopt;
    const auto id = uuid(*obj, QStringLiteral("id"), error);
    if (!id)
        return std::nullopt;
    const auto originalText = string(*obj, QStringLiteral("originalText"), error);
    if (!originalText)
        return std::nullopt;
    const auto translatedText = string(*obj, QStringLiteral("translatedText"), error);
    if (!translatedText)
        return std::nullopt;
    const auto sourceLanguage = string(*obj, QStringLiteral("sourceLanguage"), error);
    if (!sourceLanguage)
        return std::nullopt;
    const auto targetLanguage = string(*obj, QStringLiteral("targetLanguage"), error);
    if (!targetLanguage)
        return std::nullopt;
    const auto timestamp = date(*obj, QStringLiteral("timestamp"), error);
    if (!timestamp)
        return std::nullopt;
    return TranslationResult{*id, *originalText, *translatedText, *sourceLanguage, *targetLanguage, *timestamp};
}

HistoryItem::HistoryItem(const GrammarResult &grammar)
    : m_payload(grammar)
{
}

HistoryItem::HistoryItem(const TranslationResult &translation)
    : m_payload(translation)
{
}

QUuid HistoryItem::id() const
{
    return std::visit([](const auto &payload) { return payload.id; }, m_payload);
}

RefDate HistoryItem::timestamp() const
{
    return std::visit([](const auto &payload) { return payload.timestamp; }, m_payload);
}

QString HistoryItem::invalidKeyCountMessage()
{
    return QStringLiteral("Invalid number of keys found, expected one.");
}

QJsonObject HistoryItem::toJson() const
{
    const QString caseName = isGrammar() ? kGrammar : kTranslation;
    const QJsonObject payload = std::visit([](const auto &p) { return p.toJson(); }, m_payload);
    return QJsonObject{{caseName, QJsonObject{{kPayload, payload}}}};
}

std::optional<HistoryItem> HistoryItem::fromJson(const QJsonValue &json, QString *error)
{
    const auto obj = object(json, QStringLiteral("HistoryItem"), error);
    if (!obj)
        return std::nullopt;
    // Only the case names count; any other member is ignored.
    const bool hasGrammar = obj->contains(kGrammar);
    const bool hasTranslation = obj->contains(kTranslation);
    if (hasGrammar == hasTranslation) {
        setError(error, invalidKeyCountMessage());
        return std::nullopt;
    }
    const QString caseName = hasGrammar ? kGrammar : kTranslation;
    const auto caseObject = object(obj->value(caseName), caseName, error);
    if (!caseObject)
        return std::nullopt;
    const auto payload = member(*caseObject, kPayload, error);
    if (!payload)
        return std::nullopt;
    if (hasGrammar) {
        const auto grammar = GrammarResult::fromJson(*payload, error);
        if (!grammar)
            return std::nullopt;
        return HistoryItem(*grammar);
    }
    const auto translation = TranslationResult::fromJson(*payload, error);
    if (!translation)
        return std::nullopt;
    return HistoryItem(*translation);
}
