/*
 * Converts the assistant's reference material to and from JSON and decides whether it may be sent.
 * fromJson() stops at the first bad member and returns nothing, leaving a message in error;
 * toJson() writes the fields that are set, under the same keys. requestForm() recasts a word
 * lookup as a translation, and isSendable() judges that form and not the stored one, so the limits
 * apply to what is really sent.
 */
#include "core/AssistantContext.h"

#include "core/JsonCoding.h"

#include <QJsonArray>

namespace {

// Reading and writing share these keys, so changing one alters the stored format in both
// directions. StudyItem uses kOriginal too.
const QString kOriginal = QStringLiteral("original");
const QString kTranslation = QStringLiteral("translation");
const QString kSelection = QStringLiteral("selection");
const QString kSelectedFrom = QStringLiteral("selected_from");
const QString kRecentActivity = QStringLiteral("recent_activity");

// A member that may be missing or null; present values must be strings.
bool optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *error)
{
    const QJsonValue value = object.value(key);
    // Returns true with out untouched: absence is not an error, and the caller's optional stays
    // empty.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString()) {
        JsonCoding::setError(error, QStringLiteral("Member \"%1\" is not a string").arg(key));
        return false;
    }
    out = value.toString();
    return true;
}

} // namespace

QJsonObject AssistantContext::StudyItem::toJson() const
{
    return QJsonObject{{QStringLiteral("kind"), kind}, {kOriginal, original}, {QStringLiteral("result"), result}};
}

std::optional<AssistantContext::StudyItem> AssistantContext::StudyItem::fromJson(const QJsonValue &json, QString *error)
{
    JsonCoding::Reader r(json, QStringLiteral("StudyItem"), error);
    // The struct is filled by position, so the reads must keep the order in which the members are
    // declared: kind, original, result.
    StudyItem item{r.string(QStringLiteral("kind")), r.string(kOriginal), r.string(QStringLiteral("result"))};
    return r.finish(std::move(item));
}

QString AssistantContext::rawValue(SelectionSource source)
{
    switch (source) {
    case SelectionSource::Original:
        return QStringLiteral("original");
    case SelectionSource::Translation:
        return QStringLiteral("translation");
    case SelectionSource::WordLookup:
        return QStringLiteral("word_lookup");
    }
    // Reached just for a value outside the enumeration. With no default label, compilers can warn
    // when a new source lacks a case.
    return QString();
}

// The reverse of rawValue(), matching exactly and by case; a new source has to be added to both.
std::optional<AssistantContext::SelectionSource> AssistantContext::selectionSource(const QString &rawValue)
{
    if (rawValue == QLatin1String("original"))
        return SelectionSource::Original;
    if (rawValue == QLatin1String("translation"))
        return SelectionSource::Translation;
    if (rawValue == QLatin1String("word_lookup"))
        return SelectionSource::WordLookup;
    return std::nullopt;
}

QJsonObject AssistantContext::toJson() const
{
    QJsonObject object;
    // The tests ask whether a field is set, not whether it has content, so an empty string is
    // still written and stays distinct from an absent one.
    if (original)
        object.insert(kOriginal, *original);
    if (translation)
        object.insert(kTranslation, *translation);
    if (selection)
        object.insert(kSelection, *selection);
    if (selectedFrom)
        object.insert(kSelectedFrom, rawValue(*selectedFrom));
    if (recentActivity)
        object.insert(kRecentActivity, JsonCoding::toArray(*recentActivity));
    return object;
}

std::optional<AssistantContext> AssistantContext::fromJson(const QJsonValue &json, QString *error)
{
    const auto obj = JsonCoding::object(json, QStringLiteral("AssistantContext"), error);
    if (!obj)
        return std::nullopt;
    AssistantContext context;
    if (!optionalString(*obj, kOriginal, context.original, error)
        || !optionalString(*obj, kTranslation, context.translation, error)
        || !optionalString(*obj, kSelection, context.selection, error))
        return std::nullopt;

    // Read as text first, so that an absent source, which is allowed, can be told from an unknown
    // word, which fails the context.
    std::optional<QString> source;
    if (!optionalString(*obj, kSelectedFrom, source, error))
        return std::nullopt;
    if (source) {
        context.selectedFrom = selectionSource(*source);
        if (!context.selectedFrom) {
            JsonCoding::setError(error,
                                 QStringLiteral("Member \"selected_from\" has an unknown value: %1").arg(*source));
            return std::nullopt;
        }
    }

    const QJsonValue activity = obj->value(kRecentActivity);
    if (!activity.isUndefined() && !activity.isNull()) {
        context.recentActivity = JsonCoding::listFromJson<StudyItem>(activity, error);
        if (!context.recentActivity) {
            // Wraps the message left by the list reader in one that names the member. The new text
            // is built before setError() runs, so the old one is still readable; with a null error
            // the detail is empty.
            JsonCoding::setError(error,
                                 QStringLiteral("Member \"recent_activity\": %1").arg(error ? *error : QString()));
            return std::nullopt;
        }
    }
    return context;
}

AssistantContext AssistantContext::requestForm() const
{
    // An absent selectedFrom also compares unequal to WordLookup and returns here. The converted
    // form has Translation as its source, so converting it again changes nothing.
    if (selectedFrom != SelectionSource::WordLookup || !original || !translation || !selection)
        return *this;
    // Starts from an empty context, so recentActivity is not carried into the converted form.
    AssistantContext form;
    form.original = original;
    form.translation = QStringLiteral("Word Lookup\n") + *translation;
    form.selection = selection;
    form.selectedFrom = SelectionSource::Translation;
    return form;
}

bool AssistantContext::isSendable() const
{
    const AssistantContext form = requestForm();
    // A set recentActivity decides alone: the passage fields are then not looked at, and an empty
    // list is not sendable.
    if (form.recentActivity)
        return !form.recentActivity->isEmpty();
    if (!form.original || !form.translation || !form.selection || !form.selectedFrom)
        return false;
    // The source name counts towards the limit, as does the 12-character "Word Lookup" line. A
    // lookup whose three texts hold 47,977 scalars gains 12 and then 11 for "translation", which
    // makes exactly 48,000 and is still sendable; one more is not.
    const QString texts[] = {*form.original, *form.translation, *form.selection, rawValue(*form.selectedFrom)};
    qsizetype total = 0;
    for (const QString &text : texts) {
        if (text.trimmed().isEmpty())
            return false;
        total += scalarCount(text);
    }
    return total <= MaxScalars;
}

qsizetype AssistantContext::scalarCount(const QString &text)
{
    // A surrogate pair is one scalar; a lone surrogate counts as one, as a decoder would replace it.
    qsizetype count = text.size();
    // Starts from the UTF-16 length and takes one off per surrogate pair: "a" followed by an emoji
    // outside the basic plane has size 3 and counts as 2. The i + 1 bound keeps the look-ahead
    // inside the text, and an empty text skips the loop and gives 0.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) {
            --count;
            ++i;
        }
    }
    return count;
}
