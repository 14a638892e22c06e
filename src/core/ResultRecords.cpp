/*
 * Turns grammar and translation results into JSON and back, and wraps either one in a history item
 * keyed by its kind. Each record is decoded through a Reader that remembers a failure while the
 * remaining fields are filled with defaults, and finish() then discards the half-filled record. A
 * history item holds one of the two results in a variant, and its accessors and encoder work on
 * whichever is present.
 */
#include "core/ResultRecords.h"

#include "core/JsonCoding.h"

using namespace JsonCoding;

namespace {
// These texts are both written and looked up, so changing one makes items stored earlier
// unreadable.
const QString kGrammar = QStringLiteral("grammar");
const QString kTranslation = QStringLiteral("translation");
const QString kPayload = QStringLiteral("_0");
}

// The keys here must stay the same as those in fromJson(), which fails on a missing one.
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
    Reader r(json, QStringLiteral("GrammarCorrection"), error);
    // Braces evaluate their entries left to right, so members are read in this order and the error
    // names the first bad one. The order must also follow the struct's fields: several are
    // strings, and swapping two would still compile but mix up their contents.
    GrammarCorrection value{r.uuid(QStringLiteral("id")), r.string(QStringLiteral("original")),
                            r.string(QStringLiteral("corrected")), r.string(QStringLiteral("explanation"))};
    // The move lets finish() deduce the plain record type and hand the value over without a copy.
    return r.finish(std::move(value));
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
    Reader r(json, QStringLiteral("GrammarAlternative"), error);
    GrammarAlternative value{r.uuid(QStringLiteral("id")), r.string(QStringLiteral("label")),
                             r.string(QStringLiteral("expression")), r.string(QStringLiteral("note"))};
    return r.finish(std::move(value));
}

QJsonObject GrammarResult::toJson() const
{
    // The timestamp is written as its raw seconds, not through QDateTime, so fractions below a
    // millisecond are not rounded away. Both lists are written even when empty, because the
    // decoder requires the members.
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
    Reader r(json, QStringLiteral("GrammarResult"), error);
    // One bad entry in either list fails the whole result. Errors nest from the outside in, with
    // indexes counted from 0: a fault in the third correction reads as Member "corrections": Item
    // 2: and then the entry's own message. An empty array is accepted and gives an empty list.
    GrammarResult value{r.uuid(QStringLiteral("id")),
                        r.string(QStringLiteral("originalText")),
                        r.string(QStringLiteral("correctedText")),
                        r.list<GrammarCorrection>(QStringLiteral("corrections")),
                        r.list<GrammarAlternative>(QStringLiteral("alternatives")),
                        r.string(QStringLiteral("explanationMarkdown")),
                        r.date(QStringLiteral("timestamp"))};
    return r.finish(std::move(value));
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
    Reader r(json, QStringLiteral("TranslationResult"), error);
    // The language fields accept any string; they are not checked against the language table here.
    TranslationResult value{r.uuid(QStringLiteral("id")),
                            r.string(QStringLiteral("originalText")),
                            r.string(QStringLiteral("translatedText")),
                            r.string(QStringLiteral("sourceLanguage")),
                            r.string(QStringLiteral("targetLanguage")),
                            r.date(QStringLiteral("timestamp"))};
    return r.finish(std::move(value));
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
    // The item has no id of its own: it reports that of the result it holds. The generic lambda
    // compiles for both kinds, so a further kind would need an id field too.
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
    // Two levels surround the record, so a translation is stored as {"translation":{"_0":{...}}}.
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
    // Equal flags mean that both case names are present or neither is, and both situations fail. A
    // grammar member beside an unrelated one passes, and so does a case name whose value is null,
    // which then fails the object check below.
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
        // Only the payload of the case found is decoded, and a failure keeps the message that the
        // record's own decoder set.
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
