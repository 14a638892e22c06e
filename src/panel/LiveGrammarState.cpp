/*
 * Holds the fields of one grammar result and announces their changes through signals. A live
 * result starts with reset, grows through update, which runs the accumulated reply through the
 * parser, and ends with complete, which overwrites the streamed fields with the final ones. A
 * stored result takes the shorter path through showStored and does not touch the parser.
 */
#include "panel/LiveGrammarState.h"

#include "core/Observable.h"
#include "core/TaggedOutputParser.h"

LiveGrammarState::LiveGrammarState(QObject *parent)
    : QObject(parent)
{
}

void LiveGrammarState::setOriginalText(const QString &value)
{
    assignAndNotify(this, m_originalText, value, &LiveGrammarState::originalTextChanged);
}

void LiveGrammarState::setCorrectedText(const QString &value)
{
    assignAndNotify(this, m_correctedText, value, &LiveGrammarState::correctedTextChanged);
}

void LiveGrammarState::setExplanationMarkdown(const QString &value)
{
    assignAndNotify(this, m_explanationMarkdown, value, &LiveGrammarState::explanationMarkdownChanged);
}

void LiveGrammarState::setAlternatives(const QList<GrammarAlternative> &value)
{
    // Stored and announced without a comparison, so even an equal list emits the signal; update
    // therefore checks the size before calling this.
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
    assignAndNotify(this, m_isComplete, value, &LiveGrammarState::isCompleteChanged);
}

void LiveGrammarState::setIssueCount(qint64 value)
{
    assignAndNotify(this, m_issueCount, value, &LiveGrammarState::issueCountChanged);
}

void LiveGrammarState::setCanReplace(bool value)
{
    assignAndNotify(this, m_canReplace, value, &LiveGrammarState::canReplaceChanged);
}

void LiveGrammarState::reset(const QString &originalText, bool canReplace)
{
    // The parser carries its progress from one update to the next, so a new capture needs a fresh
    // one.
    m_parser = {};
    setOriginalText(originalText);
    setCanReplace(canReplace);
    // Has to be empty again, because update fills it only when it is empty.
    setCorrectedText(QString());
    setExplanationMarkdown(QString());
    // Update compares sizes: with three old rows left here, the new reply's first three would not
    // show.
    setAlternatives({});
    setCorrections({});
    setIsComplete(false);
    setIssueCount(0);
}

void LiveGrammarState::update(const QString &streamedText)
{
    const TaggedOutputParser::RefineOutput &parsed = m_parser.update(streamedText);
    // The list is replaced only when it grew, so rows do not churn on every chunk; the
    // corrected text is fixed by the first alternative that arrives.
    if (parsed.alternatives.size() > m_alternatives.size()) {
        setAlternatives(parsed.alternatives);
        // If the first chunk with alternatives brings "A", that stays the corrected text when the
        // list later grows to three.
        if (m_correctedText.isEmpty())
            setCorrectedText(parsed.alternatives.first().expression);
    }
    // An explanation that has not arrived yet leaves the current one alone.
    if (!parsed.explanation.isEmpty())
        setExplanationMarkdown(parsed.explanation);
}

void LiveGrammarState::complete(const GrammarResult &result)
{
    setCorrectedText(result.correctedText);
    setExplanationMarkdown(result.explanationMarkdown);
    setAlternatives(result.alternatives);
    setCorrections(result.corrections);
    // Counts alternatives, not corrections; update does not touch this number.
    setIssueCount(result.alternatives.size());
    // Comes last, so a slot on isCompleteChanged already reads the final fields.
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
