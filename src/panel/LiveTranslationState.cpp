#include "panel/LiveTranslationState.h"

#include "core/TaggedOutputParser.h"

LiveTranslationState::LiveTranslationState(QObject *parent)
    : QObject(parent)
{
}

void LiveTranslationState::setOriginalText(const QString &value)
{
    if (m_originalText == value)
        return;
    m_originalText = value;
    Q_EMIT originalTextChanged();
}

void LiveTranslationState::setTranslatedText(const QString &value)
{
    if (m_translatedText == value)
        return;
    m_translatedText = value;
    Q_EMIT translatedTextChanged();
}

void LiveTranslationState::setSourceLanguage(const QString &value)
{
    if (m_sourceLanguage == value)
        return;
    m_sourceLanguage = value;
    Q_EMIT sourceLanguageChanged();
}

void LiveTranslationState::setTargetLanguage(const QString &value)
{
    if (m_targetLanguage == value)
        return;
    m_targetLanguage = value;
    Q_EMIT targetLanguageChanged();
}

void LiveTranslationState::setIsComplete(bool value)
{
    if (m_isComplete == value)
        return;
    m_isComplete = value;
    Q_EMIT isCompleteChanged();
}

void LiveTranslationState::setCanReplace(bool value)
{
    if (m_canReplace == value)
        return;
    m_canReplace = value;
    Q_EMIT canReplaceChanged();
}

void LiveTranslationState::setIsWordDefinition(bool value)
{
    if (m_isWordDefinition == value)
        return;
    m_isWordDefinition = value;
    Q_EMIT isWordDefinitionChanged();
}

void LiveTranslationState::setIsSourceNative(bool value)
{
    if (m_isSourceNative == value)
        return;
    m_isSourceNative = value;
    Q_EMIT isSourceNativeChanged();
}

void LiveTranslationState::setIsRichMode(bool value)
{
    if (m_isRichMode == value)
        return;
    m_isRichMode = value;
    Q_EMIT isRichModeChanged();
}

void LiveTranslationState::setAlternatives(const QList<GrammarAlternative> &value)
{
    m_alternatives = value;
    Q_EMIT alternativesChanged();
}

void LiveTranslationState::setPartialTranslation(const QString &value)
{
    if (m_partialTranslation == value)
        return;
    m_partialTranslation = value;
    Q_EMIT partialTranslationChanged();
}

void LiveTranslationState::setExplanationMarkdown(const QString &value)
{
    if (m_explanationMarkdown == value)
        return;
    m_explanationMarkdown = value;
    Q_EMIT explanationMarkdownChanged();
}

void LiveTranslationState::reset(const QString &originalText, bool canReplace)
{
    setOriginalText(originalText);
    setCanReplace(canReplace);
    setTranslatedText(QString());
    setSourceLanguage(QString());
    setTargetLanguage(QString());
    setIsComplete(false);
    setIsWordDefinition(false);
    setIsSourceNative(false);
    setIsRichMode(false);
    setAlternatives({});
    setPartialTranslation(QString());
    setExplanationMarkdown(QString());
}

void LiveTranslationState::update(const QString &streamedText)
{
    const RichTranslationResponse parsed = TaggedOutputParser::parseTranslateOutput(streamedText);
    // Rows already shown keep their ids (and so their hover state): only newer items are added.
    if (parsed.alternatives.size() > m_alternatives.size())
        setAlternatives(m_alternatives + parsed.alternatives.mid(m_alternatives.size()));
    setTranslatedText(m_alternatives.isEmpty() ? parsed.partialTranslation : m_alternatives.first().expression);
    setPartialTranslation(parsed.partialTranslation);
    setIsRichMode(m_alternatives.size() >= 2 || (m_alternatives.size() == 1 && !m_partialTranslation.isEmpty()));
    if (!parsed.sourceLanguage.isEmpty())
        setSourceLanguage(parsed.sourceLanguage);
    if (!parsed.targetLanguage.isEmpty())
        setTargetLanguage(parsed.targetLanguage);
    setExplanationMarkdown(parsed.explanation);
}

void LiveTranslationState::completeTranslation(const RichTranslationResponse &final, const QString &nativeLanguage,
                                               const QString &learningLanguage)
{
    setAlternatives(final.alternatives);
    setExplanationMarkdown(final.explanation);
    setTranslatedText(final.alternatives.isEmpty() ? QString() : final.alternatives.first().expression);
    setPartialTranslation(QString());
    setSourceLanguage(final.sourceLanguage.isEmpty() ? nativeLanguage : final.sourceLanguage);
    setTargetLanguage(final.targetLanguage.isEmpty() ? learningLanguage : final.targetLanguage);
    setIsRichMode(final.alternatives.size() >= 2);
    setIsComplete(true);
    setIsSourceNative(m_isRichMode);
}

void LiveTranslationState::completeWordDefinition(const QString &text, const QString &learningLanguage,
                                                  const QString &nativeLanguage)
{
    setTranslatedText(text);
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
    setCanReplace(false);
}
