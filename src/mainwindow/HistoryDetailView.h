#pragma once

#include "core/ResultRecords.h"

#include <QWidget>

class LiveGrammarState;
class LiveTranslationState;
class LiveWordLookupState;
class QLabel;
class QVBoxLayout;

// One stored result shown again: a header with the way back and a title, then the result,
// fed from a fresh finished state that cannot replace text. Its copy and replace actions
// both ask for a copy; nothing here sends a request or changes the stored record.
class HistoryDetailView : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryDetailView(const HistoryItem &item, QWidget *parent = nullptr);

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

Q_SIGNALS:
    // Copy and replace alike: the text goes to the clipboard.
    void copyRequested(const QString &text);
    // The back button or the content's dismiss.
    void closeRequested();

private:
    QWidget *makeHeader();
    // The result's content. The result panel's content views take this place in history mode.
    QWidget *makeGrammarContent(LiveGrammarState *state);
    QWidget *makeTranslationContent(LiveTranslationState *state);
    void addSection(QVBoxLayout *layout, const QString &caption, const QString &text, bool copyable);

    HistoryItem m_item;
    LiveGrammarState *m_grammar = nullptr;
    LiveTranslationState *m_translation = nullptr;
    LiveWordLookupState *m_wordLookup = nullptr;
    QLabel *m_title = nullptr;
};
