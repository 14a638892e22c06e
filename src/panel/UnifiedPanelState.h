#pragma once

#include "core/AssistantContext.h"
#include "panel/PanelTab.h"

#include <QObject>
#include <QString>

class LiveGrammarState;
class LiveTranslationState;
class LiveWordLookupState;

// Everything one result panel shows and can do. It owns the three result states for its whole
// life. What the user asks for in the panel leaves as request signals; the application shell
// and the panel controller connect to them with their own context objects, so a listener that
// dies is dropped without anyone clearing it.
class UnifiedPanelState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PanelTab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(LiveGrammarState *grammarState READ grammarState CONSTANT)
    Q_PROPERTY(LiveTranslationState *translationState READ translationState CONSTANT)
    Q_PROPERTY(LiveWordLookupState *wordLookupState READ wordLookupState CONSTANT)
    Q_PROPERTY(bool showCopiedToast READ showCopiedToast WRITE setShowCopiedToast NOTIFY showCopiedToastChanged)
    Q_PROPERTY(QString panelTitle READ panelTitle WRITE setPanelTitle NOTIFY panelTitleChanged)
    Q_PROPERTY(bool isPinned READ isPinned WRITE setIsPinned NOTIFY isPinnedChanged)

public:
    explicit UnifiedPanelState(QObject *parent = nullptr);

    LiveGrammarState *grammarState() const { return m_grammarState; }
    LiveTranslationState *translationState() const { return m_translationState; }
    LiveWordLookupState *wordLookupState() const { return m_wordLookupState; }
    PanelTab selectedTab() const { return m_selectedTab; }
    bool showCopiedToast() const { return m_showCopiedToast; }
    QString panelTitle() const { return m_panelTitle; }
    bool isPinned() const { return m_isPinned; }

    void setSelectedTab(PanelTab value);
    void setShowCopiedToast(bool value);
    void setPanelTitle(const QString &value);
    void setIsPinned(bool value);

    // What the views call; each emits the matching request signal. The text to replace with
    // leaves as plain text.
    void requestTabSwitch(PanelTab tab);
    void requestReplace(const QString &text);
    void requestDismiss();
    void requestWordLookup(const QString &word, const QString &sentence);
    void requestAskAssistant(const AssistantContext &context, const QString &question);

Q_SIGNALS:
    void selectedTabChanged();
    void showCopiedToastChanged();
    void panelTitleChanged();
    void isPinnedChanged();

    void tabSwitchRequested(PanelTab tab);
    void replaceRequested(const QString &text);
    void dismissRequested();
    void wordLookupRequested(const QString &word, const QString &sentence);
    void askAssistantRequested(const AssistantContext &context, const QString &question);

private:
    LiveGrammarState *const m_grammarState;
    LiveTranslationState *const m_translationState;
    LiveWordLookupState *const m_wordLookupState;
    PanelTab m_selectedTab = PanelTab::Grammar;
    bool m_showCopiedToast = false;
    QString m_panelTitle = QStringLiteral("Refine");
    bool m_isPinned = false;
};
