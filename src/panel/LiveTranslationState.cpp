/*
 * Holds the fields of one translation or word definition and announces their changes through
 * signals. After reset, update feeds the accumulated reply to the parser and derives the shown
 * text and the rich mode from the alternatives and the unfinished translation. The run ends in
 * completeTranslation with a parsed reply or in completeWordDefinition with plain text, while
 * showStored fills in a saved result without the parser. Several writes read fields set just
 * before them, so their order matters.
 */
#include "panel/LiveTranslationState.h"

#include "core/Observable.h"
#include "core/TaggedOutputParser.h"

LiveTranslationState::LiveTranslationState(QObject *parent)
    : QObject(parent)
{
}

void LiveTranslationState::setOriginalText(const QString &value)
{
    assignAndNotify(this, m_originalText, value, &LiveTranslationState::originalTextChanged);
}

void LiveTranslationState::setTranslatedText(const QString &value)
{
    assignAndNotify(this, m_translatedText, value, &LiveTranslationState::translatedTextChanged);
}

void LiveTranslationState::setSourceLanguage(const QString &value)
{
    assignAndNotify(this, m_sourceLanguage, value, &LiveTranslationState::sourceLanguageChanged);
}

void LiveTranslationState::setTargetLanguage(const QString &value)
{
    assignAndNotify(this, m_targetLanguage, value, &LiveTranslationState::targetLanguageChanged);
}

void LiveTranslationState::setIsComplete(bool value)
{
    assignAndNotify(this, m_isComplete, value, &LiveTranslationState::isCompleteChanged);
}

void LiveTranslationState::setCanReplace(bool value)
{
    assignAndNotify(this, m_canReplace, value, &LiveTranslationState::canReplaceChanged);
}

void LiveTranslationState::setIsWordDefinition(bool value)
{
    assignAndNotify(this, m_isWordDefinition, value, &LiveTranslationState::isWordDefinitionChanged);
}

void LiveTranslationState::setIsSourceNative(bool value)
{
    assignAndNotify(this, m_isSourceNative, value, &LiveTranslationState::isSourceNativeChanged);
}

void LiveTranslationState::setIsRichMode(bool value)
{
    assignAndNotify(this, m_isRichMode, value, &LiveTranslationState::isRichModeChanged);
}

void LiveTranslationState::setAlternatives(const QList<GrammarAlternative> &value)
{
    // Emits on each call, even for an equal list, so update calls this only when there are rows to
    // add.
    m_alternatives = value;
    Q_EMIT alternativesChanged();
}

void LiveTranslationState::setPartialTranslation(const QString &value)
{
    assignAndNotify(this, m_partialTranslation, value, &LiveTranslationState::partialTranslationChanged);
}

void LiveTranslationState::setExplanationMarkdown(const QString &value)
{
    assignAndNotify(this, m_explanationMarkdown, value, &LiveTranslationState::explanationMarkdownChanged);
}

void LiveTranslationState::reset(const QString &originalText, bool canReplace)
{
    // Drops the progress the parser made on the previous reply.
    m_parser = {};
    setOriginalText(originalText);
    setCanReplace(canReplace);
    setTranslatedText(QString());
    setSourceLanguage(QString());
    setTargetLanguage(QString());
    setIsComplete(false);
    // The completion methods leave this flag alone, so whoever starts a word definition has to set
    // it after reset.
    setIsWordDefinition(false);
    setIsSourceNative(false);
    setIsRichMode(false);
    // Update appends only the items beyond the current size, so rows left from an earlier capture
    // would hide the first ones of the new reply.
    setAlternatives({});
    setPartialTranslation(QString());
    setExplanationMarkdown(QString());
}

void LiveTranslationState::update(const QString &streamedText)
{
    const RichTranslationResponse &parsed = m_parser.update(streamedText);
    // Rows already shown keep their ids (and so their hover state): only newer items are added.
    if (parsed.alternatives.size() > m_alternatives.size())
        setAlternatives(m_alternatives + parsed.alternatives.mid(m_alternatives.size()));
    // Until the first alternative is there, the unfinished translation stands in for it. From then
    // on the first row is used, even while a second one is still arriving as the partial text.
    setTranslatedText(m_alternatives.isEmpty() ? parsed.partialTranslation : m_alternatives.first().expression);
    setPartialTranslation(parsed.partialTranslation);
    // Reads the partial text written on the line above, so the two must stay in this order. One
    // alternative alone is not rich; one with a second under way is, and so are two finished ones.
    setIsRichMode(m_alternatives.size() >= 2 || (m_alternatives.size() == 1 && !m_partialTranslation.isEmpty()));
    // A language not yet parsed comes as an empty string and must not erase one already set.
    if (!parsed.sourceLanguage.isEmpty())
        setSourceLanguage(parsed.sourceLanguage);
    if (!parsed.targetLanguage.isEmpty())
        setTargetLanguage(parsed.targetLanguage);
    setExplanationMarkdown(parsed.explanation);
}

void LiveTranslationState::completeTranslation(const RichTranslationResponse &final, const QString &nativeLanguage,
                                               const QString &learningLanguage)
{
    // Replaces the whole list, where update only appends to it.
    setAlternatives(final.alternatives);
    setExplanationMarkdown(final.explanation);
    setTranslatedText(final.alternatives.isEmpty() ? QString() : final.alternatives.first().expression);
    // Nothing is under way any more, so the rich mode below rests on the count alone: one
    // alternative gives false, even if a partial text had made it true during streaming.
    setPartialTranslation(QString());
    setSourceLanguage(final.sourceLanguage.isEmpty() ? nativeLanguage : final.sourceLanguage);
    setTargetLanguage(final.targetLanguage.isEmpty() ? learningLanguage : final.targetLanguage);
    setIsRichMode(final.alternatives.size() >= 2);
    setIsComplete(true);
    // Copies the flag set two lines up, so it has to follow setIsRichMode: two alternatives give
    // true, one or none false.
    setIsSourceNative(m_isRichMode);
}

void LiveTranslationState::completeWordDefinition(const QString &text, const QString &learningLanguage,
                                                  const QString &nativeLanguage)
{
    setTranslatedText(text);
    // The source is the language being learned and the target the native one, the reverse of the
    // fallbacks in completeTranslation.
    setSourceLanguage(learningLanguage);
    setTargetLanguage(nativeLanguage);
    setIsComplete(true);
}

void LiveTranslationState::showStored(const TranslationResult &result)
{
    setOriginalText(result.originalText);
    setTranslatedText(result.translatedText);
    setSourceLanguage(result.sourceLanguage);
    setTargetLanguage(result.targetLanguage);
    setIsComplete(true);
    // Stays false until reset or the setter changes it.
    setCanReplace(false);
}
