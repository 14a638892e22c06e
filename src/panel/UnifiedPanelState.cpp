#include "panel/UnifiedPanelState.h"

#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/PlainText.h"

UnifiedPanelState::UnifiedPanelState(QObject *parent)
    : QObject(parent)
    , m_grammarState(new LiveGrammarState(this))
    , m_translationState(new LiveTranslationState(this))
    , m_wordLookupState(new LiveWordLookupState(this))
{
}

void UnifiedPanelState::setSelectedTab(PanelTab value)
{
    if (m_selectedTab == value)
        return;
    m_selectedTab = value;
    Q_EMIT selectedTabChanged();
}

void UnifiedPanelState::setShowCopiedToast(bool value)
{
    if (m_showCopiedToast == value)
        return;
    m_showCopiedToast = value;
    Q_EMIT showCopiedToastChanged();
}

void UnifiedPanelState::setPanelTitle(const QString &value)
{
    if (m_panelTitle == value)
        return;
    m_panelTitle = value;
    Q_EMIT panelTitleChanged();
}

void UnifiedPanelState::setIsPinned(bool value)
{
    if (m_isPinned == value)
        return;
    m_isPinned = value;
    Q_EMIT isPinnedChanged();
}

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
