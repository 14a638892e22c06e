/*
 * Keeps one word lookup from request to answer. A caller asks start whether a request is needed;
 * on true it runs the request, stores its call with setCurrentTask and later hands the answer to
 * finish. Fields change through their setters, which give assignAndNotify the matching change
 * signal, so listeners follow a lookup step by step.
 */
#include "panel/LiveWordLookupState.h"

#include "core/GenerateCall.h"
#include "core/Observable.h"

LiveWordLookupState::LiveWordLookupState(QObject *parent)
    : QObject(parent)
{
}

void LiveWordLookupState::setWord(const QString &value)
{
    assignAndNotify(this, m_word, value, &LiveWordLookupState::wordChanged);
}

void LiveWordLookupState::setSentence(const QString &value)
{
    assignAndNotify(this, m_sentence, value, &LiveWordLookupState::sentenceChanged);
}

void LiveWordLookupState::setMeaningMarkdown(const QString &value)
{
    assignAndNotify(this, m_meaningMarkdown, value, &LiveWordLookupState::meaningMarkdownChanged);
}

void LiveWordLookupState::setIsLoading(bool value)
{
    assignAndNotify(this, m_isLoading, value, &LiveWordLookupState::isLoadingChanged);
}

void LiveWordLookupState::setIsComplete(bool value)
{
    assignAndNotify(this, m_isComplete, value, &LiveWordLookupState::isCompleteChanged);
}

void LiveWordLookupState::setHasError(bool value)
{
    assignAndNotify(this, m_hasError, value, &LiveWordLookupState::hasErrorChanged);
}

void LiveWordLookupState::setCurrentTask(GenerateCall *value)
{
    assignAndNotify(this, m_currentTask, value, &LiveWordLookupState::currentTaskChanged);
}

void LiveWordLookupState::reset()
{
    // The cancel comes first because the next line drops the only handle to the call kept here.
    if (m_currentTask)
        m_currentTask->cancel();
    setCurrentTask(nullptr);
    setWord(QString());
    setSentence(QString());
    setMeaningMarkdown(QString());
    setIsLoading(false);
    setIsComplete(false);
    setHasError(false);
}

bool LiveWordLookupState::start(const QString &word, const QString &sentence)
{
    // Only an exact repeat can be refused. The same word in another sentence is a new lookup, and
    // a repeat that ended with an error passes both checks and runs again.
    if (word == m_word && sentence == m_sentence) {
        if (m_isLoading)
            return false;
        if (m_isComplete && !m_hasError)
            return false;
    }
    // The field keeps the cancelled call: the caller replaces it right away.
    if (m_currentTask)
        m_currentTask->cancel();
    setWord(word);
    setSentence(sentence);
    setMeaningMarkdown(QString());
    setIsLoading(true);
    setIsComplete(false);
    setHasError(false);
    return true;
}

// The text is set before the flags, so a listener to isCompleteChanged already reads the final
// answer. The error flag is left alone.
void LiveWordLookupState::finish(const QString &meaningMarkdown)
{
    setMeaningMarkdown(meaningMarkdown);
    setIsLoading(false);
    setIsComplete(true);
}
