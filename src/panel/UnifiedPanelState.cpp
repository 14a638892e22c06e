/*
 * Holds the state of a result panel and turns what its views ask for into signals. The setters
 * store a value and announce it through assignAndNotify, while the request methods only emit and
 * change nothing here. Acting on a request is left to whoever is connected.
 */
#include "panel/UnifiedPanelState.h"

#include "core/Observable.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/text/PlainText.h"

// The three states are children of this object, so Qt deletes them with it and their pointers stay
// valid for its whole life.
UnifiedPanelState::UnifiedPanelState(QObject *parent)
    : QObject(parent)
    , m_grammarState(new LiveGrammarState(this))
    , m_translationState(new LiveTranslationState(this))
    , m_wordLookupState(new LiveWordLookupState(this))
{
}

void UnifiedPanelState::setSelectedTab(PanelTab value)
{
    assignAndNotify(this, m_selectedTab, value, &UnifiedPanelState::selectedTabChanged);
}

void UnifiedPanelState::setShowCopiedToast(bool value)
{
    assignAndNotify(this, m_showCopiedToast, value, &UnifiedPanelState::showCopiedToastChanged);
}

void UnifiedPanelState::setPanelTitle(const QString &value)
{
    assignAndNotify(this, m_panelTitle, value, &UnifiedPanelState::panelTitleChanged);
}

void UnifiedPanelState::setIsPinned(bool value)
{
    assignAndNotify(this, m_isPinned, value, &UnifiedPanelState::isPinnedChanged);
}

// The selected tab does not move here: it changes only when setSelectedTab is called.
void UnifiedPanelState::requestTabSwitch(PanelTab tab)
{
    Q_EMIT tabSwitchRequested(tab);
}

void UnifiedPanelState::requestReplace(const QString &text)
{
    Q_EMIT replaceRequested(PlainText::handedOn(text));
}

void UnifiedPanelState::requestDismiss()
{
    Q_EMIT dismissRequested();
}

void UnifiedPanelState::requestWordLookup(const QString &word, const QString &sentence)
{
    Q_EMIT wordLookupRequested(word, sentence);
}

void UnifiedPanelState::requestAskAssistant(const AssistantContext &context, const QString &question)
{
    Q_EMIT askAssistantRequested(context, question);
}
