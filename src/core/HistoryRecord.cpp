/*
 * Flattens both kinds of result into one record shape and rebuilds them from it; the type string
 * set by the constructors decides which kind comes back.
 */
#include "core/HistoryRecord.h"

#include "core/JsonCoding.h"

namespace {
// Saved records carry this string: with another value here, existing grammar records would come
// back as translations, without their corrections.
const QString grammarType = QStringLiteral("grammar");
const QString translationType = QStringLiteral("translation");
}

HistoryRecord::HistoryRecord(const GrammarResult &grammar)
    : recordId(grammar.id)
    , type(grammarType)
    , originalText(grammar.originalText)
    , resultText(grammar.correctedText)
    , explanationMarkdown(grammar.explanationMarkdown)
    , correctionsData(JsonCoding::encodeList(grammar.corrections))
    , alternativesData(JsonCoding::encodeList(grammar.alternatives))
    , timestamp(grammar.timestamp)
{
}

// The explanation and both encoded lists stay empty, as historyItem() reads them only for grammar
// records.
HistoryRecord::HistoryRecord(const TranslationResult &translation)
    : recordId(translation.id)
    , type(translationType)
    , originalText(translation.originalText)
    , resultText(translation.translatedText)
    , sourceLanguage(translation.sourceLanguage)
    , targetLanguage(translation.targetLanguage)
    , timestamp(translation.timestamp)
{
}

HistoryItem HistoryRecord::historyItem() const
{
    if (type == grammarType) {
        // Values are matched by position: swapping the two texts would still compile.
        return GrammarResult{
            recordId,
            originalText,
            resultText,
            JsonCoding::decodeList<GrammarCorrection>(correctionsData).value_or(QList<GrammarCorrection>()),
            JsonCoding::decodeList<GrammarAlternative>(alternativesData).value_or(QList<GrammarAlternative>()),
            explanationMarkdown,
            timestamp,
        };
    }
    return TranslationResult{recordId, originalText, resultText, sourceLanguage, targetLanguage, timestamp};
}
