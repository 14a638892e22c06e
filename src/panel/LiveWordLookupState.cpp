#include "panel/LiveWordLookupState.h"

#include "core/GenerateCall.h"

LiveWordLookupState::LiveWordLookupState(QObject *parent)
    : QObject(parent)
{
}

void LiveWordLookupState::setWord(const QString &value)
{
    if (m_word == value)
        return;
    m_word = value;
    Q_EMIT wordChanged();
}

void LiveWordLookupState::setSentence(const QString &value)
{
    if (m_sentence == value)
        return;
    m_sentence = value;
    Q_EMIT sentenceChanged();
}

void LiveWordLookupState::setMeaningMarkdown(const QString &value)
{
    if (m_meaningMarkdown == value)
        return;
    m_meaningMarkdown = value;
    Q_EMIT meaningMarkdownChanged();
}

void LiveWordLookupState::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
}

void LiveWordLookupState::setIsComplete(bool value)
{
    if (m_isComplete == value)
        return;
    m_isComplete = value;
    Q_EMIT isCompleteChanged();
}

void LiveWordLookupState::setHasError(bool value)
{
    if (m_hasError == value)
        return;
    m_hasError = value;
    Q_EMIT hasErrorChanged();
}

void LiveWordLookupState::setCurrentTask(GenerateCall *value)
{
    if (m_currentTask == value)
        return;
    m_currentTask = value;
    Q_EMIT currentTaskChanged();
}

void LiveWordLookupState::reset()
{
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

void LiveWordLookupState::finish(const QString &meaningMarkdown)
{
    setMeaningMarkdown(meaningMarkdown);
    setIsLoading(false);
    setIsComplete(true);
}
