/*
 * Shows a Markdown definition as selectable text and turns a selection in it into a context for
 * the assistant. Changes of Markdown, original, body size or palette all meet in the coalescer,
 * which leads to render(). plainText() and askContext() read the shown view and not the stored
 * Markdown, so after a setter they give the earlier content until the render has run; call flush()
 * first where that matters.
 */
#include "panel/content/SelectableWordDefinition.h"

#include "core/Observable.h"
#include "panel/text/BodySizeFollower.h"
#include "panel/text/MarkdownAttributedRenderer.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/PlainText.h"
#include "panel/text/SelectableAttributedResultText.h"

#include <QEvent>
#include <QVBoxLayout>

SelectableWordDefinition::SelectableWordDefinition(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_bodySize(new BodySizeFollower(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height of wrapped text depends on its width, so the parent layout has to ask for the
    // height that goes with the width it gives.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&m_coalescer, &FrameCoalescer::renderDue, this, &SelectableWordDefinition::render);
    connect(m_bodySize, &BodySizeFollower::bodySizeChanged, &m_coalescer, &FrameCoalescer::request);
    makeView();
}

void SelectableWordDefinition::setMarkdown(const QString &markdown)
{
    if (assign(m_markdown, markdown))
        m_coalescer.request();
}

void SelectableWordDefinition::setOriginal(const QString &original)
{
    if (m_original == original)
        return;
    m_original = original;
    // The shown text belongs to one original: nothing selected in the old one carries over.
    m_view->setContent({});
    // The view has just been emptied, so it needs a render even when the Markdown stays the same
    // for the new original.
    m_coalescer.request();
}

void SelectableWordDefinition::setOffersAsk(bool offers)
{
    m_offersAsk = offers;
    m_view->setOffersSelectionAction(offers);
}

QString SelectableWordDefinition::plainText() const
{
    return PlainText::handedOn(m_view->content().string());
}

// `translation` carries the whole shown definition, and the selection goes beside it, both as
// handed-on plain text.
AssistantContext SelectableWordDefinition::askContext(const QString &selection) const
{
    AssistantContext context;
    context.original = m_original;
    context.translation = plainText();
    context.selection = PlainText::handedOn(selection);
    context.selectedFrom = AssistantContext::SelectionSource::WordLookup;
    return context;
}

void SelectableWordDefinition::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The label colour is written into the content when it is rendered, so a repaint alone would
    // keep the old theme's colour.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        m_coalescer.request();
}

void SelectableWordDefinition::makeView()
{
    m_view = new SelectableAttributedResultText(tr("Word Lookup definition"), true, this);
    m_view->setSelectionKind(ResultSelectionAction::Kind::Ask);
    m_view->setOffersSelectionAction(m_offersAsk);
    connect(m_view, &SelectableAttributedResultText::textSelected, this, &SelectableWordDefinition::textSelected);
    connect(m_view, &SelectableAttributedResultText::selectionActionSent, this,
            [this](const QString &selection, const QString &note) {
                // Checked when the action is sent, so an offer withdrawn in the meantime emits
                // nothing.
                if (m_offersAsk)
                    Q_EMIT askRequested(askContext(selection), note);
            });
    m_layout->addWidget(m_view);
}

void SelectableWordDefinition::render()
{
    m_view->setContent(
        MarkdownAttributedRenderer::render(m_markdown, PanelStyle::labelColor(), m_bodySize->bodySize()));
}
