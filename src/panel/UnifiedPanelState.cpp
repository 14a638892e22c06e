#include "panel/UnifiedPanelState.h"

#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"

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

void UnifiedPanelState::setOnTabSwitch(const TabSwitchCallback &value)
{
    m_onTabSwitch = value;
    Q_EMIT onTabSwitchChanged();
}

void UnifiedPanelState::setOnReplace(const ReplaceCallback &value)
{
    m_onReplace = value;
    Q_EMIT onReplaceChanged();
}

void UnifiedPanelState::setOnDismiss(const DismissCallback &value)
{
    m_onDismiss = value;
    Q_EMIT onDismissChanged();
}

void UnifiedPanelState::setOnWordLookup(const WordLookupCallback &value)
{
    m_onWordLookup = value;
    Q_EMIT onWordLookupChanged();
}

void UnifiedPanelState::setOnAskAssistant(const AskAssistantCallback &value)
{
    m_onAskAssistant = value;
    Q_EMIT onAskAssistantChanged();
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

void UnifiedPanelState::invokeOnTabSwitch(PanelTab tab) const
{
    if (m_onTabSwitch)
        m_onTabSwitch(tab);
}

void UnifiedPanelState::invokeOnReplace(const QString &text) const
{
    if (m_onReplace)
        m_onReplace(text);
}

void UnifiedPanelState::invokeOnDismiss() const
{
    if (m_onDismiss)
        m_onDismiss();
}

void UnifiedPanelState::invokeOnWordLookup(const QString &word, const QString &sentence) const
{
    if (m_onWordLookup)
        m_onWordLookup(word, sentence);
}

void UnifiedPanelState::invokeOnAskAssistant(const AssistantContext &context, const QString &question) const
{
    if (m_onAskAssistant)
        m_onAskAssistant(context, question);
}
