#include "panel/LiveGrammarState.h"

#include "core/TaggedOutputParser.h"

LiveGrammarState::LiveGrammarState(QObject *parent)
    : QObject(parent)
{
}

void LiveGrammarState::setOriginalText(const QString &value)
{
    if (m_originalText == value)
        return;
    m_originalText = value;
    Q_EMIT originalTextChanged();
}

void LiveGrammarState::setCorrectedText(const QString &value)
{
    if (m_correctedText == value)
        return;
    m_correctedText = value;
    Q_EMIT correctedTextChanged();
}

void LiveGrammarState::setExplanationMarkdown(const QString &value)
{
    if (m_explanationMarkdown == value)
        return;
    m_explanationMarkdown = value;
    Q_EMIT explanationMarkdownChanged();
}

void LiveGrammarState::setAlternatives(const QList<GrammarAlternative> &value)
{
    m_alternatives = value;
    Q_EMIT alternativesChanged();
}

void LiveGrammarState::setCorrections(const QList<GrammarCorrection> &value)
{
    m_corrections = value;
    Q_EMIT correctionsChanged();
}

void LiveGrammarState::setIsComplete(bool value)
{
    if (m_isComplete == value)
        return;
    m_isComplete = value;
    Q_EMIT isCompleteChanged();
}

void LiveGrammarState::setIssueCount(qint64 value)
{
    if (m_issueCount == value)
        return;
    m_issueCount = value;
    Q_EMIT issueCountChanged();
}

void LiveGrammarState::setCanReplace(bool value)
{
    if (m_canReplace == value)
        return;
    m_canReplace = value;
    Q_EMIT canReplaceChanged();
}

void LiveGrammarState::reset(const QString &originalText, bool canReplace)
{
    setOriginalText(originalText);
    setCanReplace(canReplace);
    setCorrectedText(QString());
    setExplanationMarkdown(QString());
    setAlternatives({});
    setCorrections({});
    setIsComplete(false);
    setIssueCount(0);
}

void LiveGrammarState::update(const QString &streamedText)
{
    const TaggedOutputParser::RefineOutput parsed = TaggedOutputParser::parseRefineOutput(streamedText);
    // The list is replaced only when it grew, so rows do not churn on every chunk; the
    // corrected text is fixed by the first alternative that arrives.
    if (parsed.alternatives.size() > m_alternatives.size()) {
        setAlternatives(parsed.alternatives);
        if (m_correctedText.isEmpty())
            setCorrectedText(parsed.alternatives.first().expression);
    }
    if (!parsed.explanation.isEmpty())
        setExplanationMarkdown(parsed.explanation);
}

void LiveGrammarState::complete(const GrammarResult &result)
{
    setCorrectedText(result.correctedText);
    setExplanationMarkdown(result.explanationMarkdown);
    setAlternatives(result.alternatives);
    setCorrections(result.corrections);
    setIssueCount(result.alternatives.size());
    setIsComplete(true);
}

void LiveGrammarState::showStored(const GrammarResult &result)
{
    setOriginalText(result.originalText);
    setCorrectedText(result.correctedText);
    setExplanationMarkdown(result.explanationMarkdown);
    setAlternatives(result.alternatives);
    setCorrections(result.corrections);
    setIsComplete(true);
    setCanReplace(false);
}
