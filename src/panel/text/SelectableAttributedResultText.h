#pragma once

#include "panel/text/ResultTextView.h"

#include <QWidget>

// Hosts a ResultTextView for attributed content and hands the callbacks down; the result
// text, the word definition and the chat text all show their text through it.
class SelectableAttributedResultText : public QWidget
{
    Q_OBJECT

public:
    SelectableAttributedResultText(const QString &accessibilityLabel, bool keepsSelectionOnAppend,
                                   QWidget *parent = nullptr);
    ~SelectableAttributedResultText() override;

    void setContent(const AttributedContent &content);
    const AttributedContent &content() const { return m_view->content(); }

    void setOnWordClick(ResultTextView::WordClick callback) { m_view->onWordClick = std::move(callback); }
    void setOnDoubleClick(ResultTextView::Callback callback) { m_view->onDoubleClick = std::move(callback); }
    void setOnTextSelection(ResultTextView::Callback callback) { m_view->onTextSelection = std::move(callback); }
    void setSelectionKind(ResultSelectionAction::Kind kind) { m_view->selectionKind = kind; }
    void setOnSelectionAction(ResultSelectionAction::Action action) { m_view->onSelectionAction = std::move(action); }

    bool keepsSelectionOnAppend() const { return m_keepsSelectionOnAppend; }
    ResultTextView *textView() const { return m_view; }

private:
    ResultTextView *m_view;
    bool m_keepsSelectionOnAppend;
};
