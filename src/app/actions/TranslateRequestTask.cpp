/*
 * Runs one translate request: takes the languages when made, sends the JSON for its kind, and
 * passes the answer to the live translation state. A word definition goes into the state as it
 * comes, while a translation first checks that the state still shows its text, and is parsed and
 * stored in the history at the end. The state may be gone before the answer is complete, so each
 * use of it checks for that.
 */
#include "app/actions/TranslateRequestTask.h"

#include "core/AppState.h"
#include "core/GeminiService.h"
#include "core/HistoryRecord.h"
#include "core/HistoryStore.h"
#include "panel/LiveTranslationState.h"

TranslateRequestTask::TranslateRequestTask(Kind kind, const QString &text, LiveTranslationState *state, QObject *parent)
    : TextRequestTask(parent)
    , m_kind(kind)
    , m_text(text)
    , m_nativeLanguage(AppState::shared().nativeLanguage())
    , m_learningLanguage(AppState::shared().learningLanguage())
    , m_state(state)
{
    if (m_kind == Kind::WordDefinition) {
        // start() picks the connection type from this, so it has to be set before then.
        setQueuedDelivery(true);
        if (m_state)
            m_state->setIsWordDefinition(true);
    }
}

bool TranslateRequestTask::isSingleWord(const QString &trimmedText)
{
    if (trimmedText.isEmpty())
        return false;
    // "well-known" and "don't" pass, the latter also with the typographic apostrophe; "good
    // morning" fails at the space and "café" at the é.
    for (const QChar c : trimmedText) {
        const char16_t u = c.unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        if (!letter && u != u'-' && u != u'\'' && u != u'\u2019')
            return false;
    }
    return true;
}

QJsonObject TranslateRequestTask::payload() const
{
    if (m_kind == Kind::WordDefinition)
        return {{QStringLiteral("action"), QStringLiteral("word_definition")},
                {QStringLiteral("word"), m_text},
                {QStringLiteral("native_language"), m_nativeLanguage},
                {QStringLiteral("learning_language"), m_learningLanguage}};
    return {{QStringLiteral("action"), QStringLiteral("translate_rich")},
            {QStringLiteral("text"), m_text},
            {QStringLiteral("native_language"), m_nativeLanguage},
            {QStringLiteral("learning_language"), m_learningLanguage}};
}

bool TranslateRequestTask::stateMovedOn() const
{
    // A state that is gone counts as not moved on, which lets complete() still store the
    // translation.
    return m_state && m_state->originalText() != m_text;
}

void TranslateRequestTask::applyChunk(const QString &accumulatedText)
{
    if (m_kind == Kind::WordDefinition) {
        if (m_state)
            m_state->setTranslatedText(accumulatedText);
        return;
    }
    if (m_state && !stateMovedOn())
        m_state->update(accumulatedText);
}

void TranslateRequestTask::complete(const QString &text)
{
    if (m_kind == Kind::WordDefinition) {
        if (m_state)
            m_state->completeWordDefinition(text, m_learningLanguage, m_nativeLanguage);
        return;
    }
    // A state that took another text neither shows an error nor is stored. A state that is gone
    // went with a panel that a new capture replaced: the translation is still the user's, and
    // is stored from what the task itself holds.
    if (stateMovedOn())
        return;
    const RichTranslationResponse response = GeminiService::parseTranslateOutput(text);
    if (response.alternatives.isEmpty()) {
        // fail() ends the task as Failed while complete() still runs, and onFinished() then sends
        // no second ended().
        if (m_state)
            fail(GeminiError::parsingError(QStringLiteral("No complete translation received")));
        return;
    }
    if (m_state)
        m_state->completeTranslation(response, m_nativeLanguage, m_learningLanguage);
    // The history takes the first alternative only; a language the reply leaves empty falls back
    // to the one read at creation, native as source and learning as target.
    const TranslationResult result{QUuid::createUuid(),
                                   m_text,
                                   response.alternatives.first().expression,
                                   response.sourceLanguage.isEmpty() ? m_nativeLanguage : response.sourceLanguage,
                                   response.targetLanguage.isEmpty() ? m_learningLanguage : response.targetLanguage,
                                   RefDate::now()};
    HistoryStore::shared().store(HistoryRecord(result));
}
