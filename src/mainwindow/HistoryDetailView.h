#pragma once

#include "core/ResultRecords.h"

#include <QWidget>

class GrammarContent;
class LiveGrammarState;
class LiveTranslationState;
class LiveWordLookupState;
class QLabel;
class TranslationContent;

// One stored result shown again: a header with the way back and a title, then the result
// panel's own content view, fed from a fresh finished state that cannot replace text. Its copy
// and replace actions both ask for a copy; nothing here sends a request, looks a word up or
// changes the stored record. The content views get no panel state: the floating panel may be
// open beside the window, and its title and requests are not the history's to change.
class HistoryDetailView : public QWidget
{
    Q_OBJECT

public:
    HistoryDetailView(const HistoryItem &item, QWidget *parent = nullptr);

    // "<source> → <target>" for a translation; "Looks good!" or "Refined" for a refine result.
    static QString titleText(const HistoryItem &item);
    // Finished, not replaceable states made from a stored result.
    static LiveGrammarState *grammarState(const GrammarResult &result, QObject *parent);
    static LiveTranslationState *translationState(const TranslationResult &result, QObject *parent);

    const HistoryItem &item() const { return m_item; }
    QString shownTitle() const;
    LiveGrammarState *grammar() const { return m_grammar; }
    LiveTranslationState *translation() const { return m_translation; }
    LiveWordLookupState *wordLookup() const { return m_wordLookup; }
    // The content view of the result's kind; the other one is null.
    GrammarContent *grammarContent() const { return m_grammarContent; }
    TranslationContent *translationContent() const { return m_translationContent; }

Q_SIGNALS:
    // Copy and replace alike: the text goes to the clipboard.
    void copyRequested(const QString &text);
    // The back button.
    void closeRequested();

private:
    QWidget *makeHeader();

    HistoryItem m_item;
    LiveGrammarState *m_grammar = nullptr;
    LiveTranslationState *m_translation = nullptr;
    LiveWordLookupState *m_wordLookup = nullptr;
    GrammarContent *m_grammarContent = nullptr;
    TranslationContent *m_translationContent = nullptr;
    QLabel *m_title = nullptr;
};
