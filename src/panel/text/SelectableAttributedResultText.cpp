/*
 * Puts one text view in a layout without margins and relays its four signals unchanged. Content
 * goes the other way through setContent, which adds the append rule chosen at construction to each
 * call.
 */
#include "panel/text/SelectableAttributedResultText.h"

#include <QVBoxLayout>

SelectableAttributedResultText::SelectableAttributedResultText(const QString &accessibilityLabel,
                                                               bool keepsSelectionOnAppend, QWidget *parent)
    : QWidget(parent)
    , m_view(new ResultTextView(this))
    , m_keepsSelectionOnAppend(keepsSelectionOnAppend)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setAccessibleName(accessibilityLabel);
    // The vertical policy is Fixed with height-for-width, so the height follows what the layout
    // reports for the current width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_view, &ResultTextView::wordClicked, this, &SelectableAttributedResultText::wordClicked);
    connect(m_view, &ResultTextView::doubleClicked, this, &SelectableAttributedResultText::doubleClicked);
    connect(m_view, &ResultTextView::textSelected, this, &SelectableAttributedResultText::textSelected);
    connect(m_view, &ResultTextView::selectionActionSent, this, &SelectableAttributedResultText::selectionActionSent);
}

SelectableAttributedResultText::~SelectableAttributedResultText()
{
    // This runs before QWidget deletes its children, so m_view still exists and its chip is closed
    // first.
    m_view->selectionAction()->dismiss();
}

void SelectableAttributedResultText::setContent(const AttributedContent &content, qsizetype sameBlocks)
{
    m_view->applyContent(content, m_keepsSelectionOnAppend, sameBlocks);
}
