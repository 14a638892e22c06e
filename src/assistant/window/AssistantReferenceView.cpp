/*
 * Shows a button-like header that opens and closes a scrolling body of texts. The body is built on
 * first opening and then only hidden and shown. Its height follows the texts: fitBody measures
 * them at the current width after building, on each resize and after each layout request from the
 * content, which eventFilter catches. The header's icons and state are redrawn by refreshHeader on
 * every toggle and palette change.
 */
#include "assistant/window/AssistantReferenceView.h"

#include "assistant/style/AssistantButtonStyle.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/SelectableChatText.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>

AssistantReferenceView::AssistantReferenceView(const AssistantContext &context, bool offersAddToChat,
                                               AssistantToneLabel::Tone tone, int pixelSize, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_offersAddToChat(offersAddToChat)
    , m_tone(tone)
    , m_header(new AssistantButton(this))
    , m_chevron(new QLabel(m_header))
    , m_glyph(new QLabel(m_header))
    , m_title(new AssistantToneLabel(QString(), tone, pixelSize, QFont::Normal, m_header))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_header->faceLayout()->setSpacing(6);
    // The title wraps: the header may be narrower than the title's one line.
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_chevron->setFixedSize(10, 10);
    m_glyph->setFixedSize(12, 12);
    m_title->setText(title());
    // A selection can be long and gets two lines; the count of translations needs just one.
    m_title->setMaximumLines(context.selection ? maxTitleLines : 1);
    m_header->addToFace(m_chevron, 0, Qt::AlignTop);
    m_header->addToFace(m_glyph, 0, Qt::AlignTop);
    m_header->addToFace(m_title, 1);
    // The button's text and accessible name repeat the title, which is drawn by a label of its
    // own.
    m_header->setText(m_title->text());
    m_header->setAccessibleName(m_title->text());
    connect(m_header, &QAbstractButton::clicked, this, &AssistantReferenceView::toggle);
    layout->addWidget(m_header);
    refreshHeader();
}

// A selection wins over recent activity. With neither, the count is 0.
QString AssistantReferenceView::title() const
{
    if (m_context.selection)
        return *m_context.selection;
    const int count = m_context.recentActivity ? int(m_context.recentActivity->size()) : 0;
    return tr("%n recent translations", nullptr, count);
}

// Works for the user's click and for direct calls alike. Closing keeps the body, so text widgets
// are created once, and drops the minimum width back to 0.
void AssistantReferenceView::toggle()
{
    m_expanded = !m_expanded;
    if (m_expanded && !m_body)
        buildBody();
    if (m_body)
        m_body->setVisible(m_expanded);
    // Opened, the card takes its full width so the texts behind it can wrap at a readable measure.
    setMinimumWidth(m_expanded ? maxWidth : 0);
    refreshHeader();
}

// The chevron tells the state and is always secondary, while the second glyph tells the kind of
// reference and takes the title's tone. The description gives the state to assistive technology as
// well.
void AssistantReferenceView::refreshHeader()
{
    const QColor color = AssistantToneLabel::color(m_tone, this);
    const qreal dpr = devicePixelRatioF();
    m_chevron->setPixmap(
        AssistantIcons::tinted(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                               AssistantLabelColors::secondary(this), 9, dpr));
    m_glyph->setPixmap(AssistantIcons::tinted(
        m_context.selection ? QStringLiteral("quote.opening") : QStringLiteral("clock"), color, 12, dpr));
    m_header->setAccessibleDescription(m_expanded ? tr("Expanded") : tr("Collapsed"));
}

void AssistantReferenceView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshHeader();
}

// Called once, from the first opening. The content depends on which parts of the context are set:
// original and translation together come under headings; otherwise the recent items are listed,
// each original followed by its result; with neither the body stays without text.
void AssistantReferenceView::buildBody()
{
    m_body = new QScrollArea(this);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setWidgetResizable(true);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 0, 0);
    column->setSpacing(8);
    const QColor label = AssistantLabelColors::label(this);
    // The lambdas capture locals by reference, which holds because they are used only within this
    // method.
    auto addText = [&](const QString &text) {
        auto *view = new SelectableChatText(text, false, 12, label, false, m_offersAddToChat, content);
        connect(view, &SelectableChatText::addToChatRequested, this, &AssistantReferenceView::addToChatRequested);
        column->addWidget(view);
    };
    auto addHeading = [&](const QString &text) {
        auto *heading = new AssistantToneLabel(text, m_tone, m_title->font().pixelSize(), QFont::DemiBold, content);
        column->addWidget(heading);
    };
    // Both texts must be present; one alone falls through to the recent activity. The second
    // heading depends on where the selection was made.
    if (m_context.original && m_context.translation) {
        addHeading(tr("Original"));
        addText(*m_context.original);
        addHeading(m_context.selectedFrom == AssistantContext::SelectionSource::WordLookup ? tr("Word Lookup")
                                                                                           : tr("Translation"));
        addText(*m_context.translation);
    } else if (m_context.recentActivity) {
        for (const AssistantContext::StudyItem &item : *m_context.recentActivity) {
            addText(item.original);
            addText(item.result);
        }
    }
    // Takes up spare height below the texts, so they stay at the top.
    column->addStretch(1);
    m_body->setWidget(content);
    // Needed again because setWidget switches the background fill on.
    content->setAutoFillBackground(false);
    layout()->addWidget(m_body);
    // The texts render on the next frame: measure again whenever their layout changes.
    content->installEventFilter(this);
    fitBody();
}

// The measurement is queued, so it runs after the content has handled the layout request and not
// in the middle of it. The event itself is passed on.
bool AssistantReferenceView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_body && watched == m_body->widget() && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &AssistantReferenceView::fitBody, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Does nothing until the body exists, so resizes of a card that was never opened are harmless.
void AssistantReferenceView::fitBody()
{
    if (!m_body || !m_body->widget())
        return;
    // As tall as the texts at the width they get, up to the limit; beyond it they scroll.
    QLayout *column = m_body->widget()->layout();
    // Before the first layout pass the viewport may have no usable width; the card's own width
    // then serves as the estimate, and a later resize or layout request corrects it.
    const int width = qMax(1, m_body->viewport()->width() > 1 ? m_body->viewport()->width() : this->width());
    const int height =
        column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    // Contents of 90 pixels give a body of 90, contents of 300 give 120 and scroll, and empty
    // contents still give 1.
    m_body->setFixedHeight(qBound(1, height, maxBodyHeight));
}

// A new width changes where the texts wrap and with it the height they need.
void AssistantReferenceView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitBody();
}
