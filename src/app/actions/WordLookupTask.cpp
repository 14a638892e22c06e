/*
 * Sends a word with its sentence and writes the growing answer, the final text or the failure into
 * the lookup state, as long as that state exists.
 */
#include "app/actions/WordLookupTask.h"

#include "core/AppState.h"
#include "panel/LiveWordLookupState.h"

WordLookupTask::WordLookupTask(const QString &word, const QString &sentence, LiveWordLookupState *state,
                               QObject *parent)
    : TextRequestTask(parent)
    , m_word(word)
    , m_sentence(sentence)
    , m_nativeLanguage(AppState::shared().nativeLanguage())
    , m_state(state)
{
    setQueuedDelivery(true);
    // The task shows its own failure, so lookUpWord() connects none to the error panel.
    connect(this, &TextRequestTask::failed, this, &WordLookupTask::showFailure);
}

QJsonObject WordLookupTask::payload() const
{
    return {{QStringLiteral("action"), QStringLiteral("word_lookup")},
            {QStringLiteral("word"), m_word},
            {QStringLiteral("sentence"), m_sentence},
            {QStringLiteral("native_language"), m_nativeLanguage}};
}

void WordLookupTask::applyChunk(const QString &accumulatedText)
{
    if (m_state)
        m_state->setMeaningMarkdown(accumulatedText);
}

void WordLookupTask::complete(const QString &text)
{
    if (m_state)
        m_state->finish(text);
}

void WordLookupTask::showFailure(const GeminiError &error)
{
    if (!m_state)
        return;
    // The message takes the place of the meaning, and the loading flag is cleared here because
    // complete() is not reached after a failed call.
    m_state->setMeaningMarkdown(tr("Lookup failed: ") + error.description());
    m_state->setIsLoading(false);
    m_state->setIsComplete(true);
    m_state->setHasError(true);
}
