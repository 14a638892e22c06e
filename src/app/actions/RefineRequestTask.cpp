/*
 * Builds the payload of a grammar request, passes the streamed text to the panel's grammar state
 * and files the parsed result. Text and native language are fixed at construction, so a later
 * settings change does not alter a request already made.
 */
#include "app/actions/RefineRequestTask.h"

#include "core/AppState.h"
#include "core/GeminiService.h"
#include "core/HistoryRecord.h"
#include "core/HistoryStore.h"
#include "panel/LiveGrammarState.h"

RefineRequestTask::RefineRequestTask(const QString &text, LiveGrammarState *state, QObject *parent)
    : TextRequestTask(parent)
    , m_text(text)
    , m_nativeLanguage(AppState::shared().nativeLanguage())
    , m_state(state)
{
    setQueuedDelivery(true);
}

QJsonObject RefineRequestTask::payload() const
{
    return {{QStringLiteral("action"), QStringLiteral("grammar")},
            {QStringLiteral("text"), m_text},
            {QStringLiteral("native_language"), m_nativeLanguage}};
}

void RefineRequestTask::applyChunk(const QString &accumulatedText)
{
    // Null once the state has been deleted; the request then carries on without a display.
    if (m_state)
        m_state->update(accumulatedText);
}

void RefineRequestTask::complete(const QString &text)
{
    const auto [alternatives, explanation] = GeminiService::parseRefineOutput(text);
    // If parsing yields no alternatives, the input text itself takes the place of the first
    // alternative's expression.
    const GrammarResult result{QUuid::createUuid(),
                               m_text,
                               alternatives.isEmpty() ? m_text : alternatives.first().expression,
                               {},
                               alternatives,
                               explanation,
                               RefDate::now()};
    if (m_state)
        m_state->complete(result);
    // Stored whether or not the state still exists, so a result whose panel is gone is kept.
    HistoryStore::shared().store(HistoryRecord(result));
}
