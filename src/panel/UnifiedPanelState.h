#pragma once

#include "core/AssistantContext.h"
#include "panel/PanelTab.h"

#include <QObject>
#include <QString>

#include <functional>

class LiveGrammarState;
class LiveTranslationState;
class LiveWordLookupState;

// Everything one result panel shows and can do. It owns the three result states for its whole
// life; the callbacks lead to the application shell and the panel controller, which install
// them holding their owners weakly. Setting a callback always notifies.
class UnifiedPanelState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PanelTab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(LiveGrammarState *grammarState READ grammarState CONSTANT)
    Q_PROPERTY(LiveTranslationState *translationState READ translationState CONSTANT)
    Q_PROPERTY(LiveWordLookupState *wordLookupState READ wordLookupState CONSTANT)
    Q_PROPERTY(TabSwitchCallback onTabSwitch READ onTabSwitch WRITE setOnTabSwitch NOTIFY onTabSwitchChanged)
    Q_PROPERTY(ReplaceCallback onReplace READ onReplace WRITE setOnReplace NOTIFY onReplaceChanged)
    Q_PROPERTY(DismissCallback onDismiss READ onDismiss WRITE setOnDismiss NOTIFY onDismissChanged)
    Q_PROPERTY(WordLookupCallback onWordLookup READ onWordLookup WRITE setOnWordLookup NOTIFY onWordLookupChanged)
    Q_PROPERTY(AskAssistantCallback onAskAssistant READ onAskAssistant WRITE setOnAskAssistant NOTIFY onAskAssistantChanged)
    Q_PROPERTY(bool showCopiedToast READ showCopiedToast WRITE setShowCopiedToast NOTIFY showCopiedToastChanged)
    Q_PROPERTY(QString panelTitle READ panelTitle WRITE setPanelTitle NOTIFY panelTitleChanged)
    Q_PROPERTY(bool isPinned READ isPinned WRITE setIsPinned NOTIFY isPinnedChanged)

public:
    using TabSwitchCallback = std::function<void(PanelTab tab)>;
    using ReplaceCallback = std::function<void(const QString &text)>;
    using DismissCallback = std::function<void()>;
    using WordLookupCallback = std::function<void(const QString &word, const QString &sentence)>;
    using AskAssistantCallback = std::function<void(const AssistantContext &context, const QString &question)>;

    explicit UnifiedPanelState(QObject *parent = nullptr);

    LiveGrammarState *grammarState() const { return m_grammarState; }
    LiveTranslationState *translationState() const { return m_translationState; }
    LiveWordLookupState *wordLookupState() const { return m_wordLookupState; }
    PanelTab selectedTab() const { return m_selectedTab; }
    TabSwitchCallback onTabSwitch() const { return m_onTabSwitch; }
    ReplaceCallback onReplace() const { return m_onReplace; }
    DismissCallback onDismiss() const { return m_onDismiss; }
    WordLookupCallback onWordLookup() const { return m_onWordLookup; }
    AskAssistantCallback onAskAssistant() const { return m_onAskAssistant; }
    bool showCopiedToast() const { return m_showCopiedToast; }
    QString panelTitle() const { return m_panelTitle; }
    bool isPinned() const { return m_isPinned; }

    void setSelectedTab(PanelTab value);
    void setOnTabSwitch(const TabSwitchCallback &value);
    void setOnReplace(const ReplaceCallback &value);
    void setOnDismiss(const DismissCallback &value);
    void setOnWordLookup(const WordLookupCallback &value);
    void setOnAskAssistant(const AskAssistantCallback &value);
    void setShowCopiedToast(bool value);
    void setPanelTitle(const QString &value);
    void setIsPinned(bool value);

    // Call the callback when one is set; an absent callback does nothing.
    void invokeOnTabSwitch(PanelTab tab) const;
    void invokeOnReplace(const QString &text) const;
    void invokeOnDismiss() const;
    void invokeOnWordLookup(const QString &word, const QString &sentence) const;
    void invokeOnAskAssistant(const AssistantContext &context, const QString &question) const;

Q_SIGNALS:
    void selectedTabChanged();
    void onTabSwitchChanged();
    void onReplaceChanged();
    void onDismissChanged();
    void onWordLookupChanged();
    void onAskAssistantChanged();
    void showCopiedToastChanged();
    void panelTitleChanged();
    void isPinnedChanged();

private:
    LiveGrammarState *const m_grammarState;
    LiveTranslationState *const m_translationState;
    LiveWordLookupState *const m_wordLookupState;
    PanelTab m_selectedTab = PanelTab::Grammar;
    TabSwitchCallback m_onTabSwitch;
    ReplaceCallback m_onReplace;
    DismissCallback m_onDismiss;
    WordLookupCallback m_onWordLookup;
    AskAssistantCallback m_onAskAssistant;
    bool m_showCopiedToast = false;
    QString m_panelTitle = QStringLiteral("Refine");
    bool m_isPinned = false;
};
