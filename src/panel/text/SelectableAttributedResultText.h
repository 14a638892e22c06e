#pragma once

#include "panel/text/ResultTextView.h"

#include <QWidget>

// Hosts a ResultTextView for attributed content and passes its reports on; the result text,
// the word definition and the chat text all show their text through it.
class SelectableAttributedResultText : public QWidget
{
    Q_OBJECT

public:
    SelectableAttributedResultText(const QString &accessibilityLabel, bool keepsSelectionOnAppend,
                                   QWidget *parent = nullptr);
    ~SelectableAttributedResultText() override;

    // `sameBlocks`: see ResultTextView::applyContent.
    void setContent(const AttributedContent &content, qsizetype sameBlocks = 0);
    const AttributedContent &content() const { return m_view->content(); }

    void setWaitsForDoubleClick(bool waits) { m_view->setWaitsForDoubleClick(waits); }
    void setSelectionKind(ResultSelectionAction::Kind kind) { m_view->setSelectionKind(kind); }
    void setOffersSelectionAction(bool offers) { m_view->setOffersSelectionAction(offers); }

    bool keepsSelectionOnAppend() const { return m_keepsSelectionOnAppend; }
    ResultTextView *textView() const { return m_view; }

Q_SIGNALS:
    void wordClicked(const std::optional<ResultWordHit> &hit);
    void doubleClicked();
    void textSelected();
    void selectionActionSent(const QString &selection, const QString &note);

private:
    ResultTextView *m_view;
    bool m_keepsSelectionOnAppend;
};
