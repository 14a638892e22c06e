/*
 * Builds one turn of the chat: the question bubble at the right with its images, quotes, reference
 * and text, and below it the reply row with the avatar, reasoning summary, answer and sources.
 * Both are built from m_turn, and refreshReply then fills in what the reply holds so far. setTurn
 * calls just refreshReply while the question stays the same, so a streaming reply keeps its
 * widgets; another question or a new palette goes through rebuild. Texts made as compact are
 * listed in m_compactTexts, so that fitCompactTexts can set their widths again on each resize.
 */
#include "assistant/window/AssistantTurnView.h"

#include "assistant/sources/AssistantSourcesView.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/window/AssistantImagePreview.h"
#include "assistant/window/AssistantLinkWatcher.h"
#include "assistant/window/AssistantReferenceView.h"
#include "assistant/window/AssistantThoughtView.h"
#include "panel/text/AssistantPalette.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/SelectableChatText.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <utility>

namespace {
// A quoted passage: a 2-pixel bar in the focus border colour along its leading edge.
class QuoteBlock : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, 2, height()), AssistantPalette::focusBorder(this));
    }
};

// An image clipped to rounded corners, drawn on its tile; while it is decoded the tile stands in
// for it.
class RoundedPreview : public AssistantImagePreview
{
public:
    using AssistantImagePreview::AssistantImagePreview;
    // Set for images in a grid: the fill is then painted even after decoding, and shows wherever
    // the image does not cover its cell.
    bool tiled = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        if (tiled || isDecoding())
            painter.fillPath(clip, AssistantPalette::controlFill(this));
        painter.setClipPath(clip);
        drawImage(painter);
    }
};

// The frame of a turn's only image, and of each image of several.
constexpr QSize SingleFrame(220, 150);
constexpr int TileHeight = 76;

// A turn's only image: its own size, or scaled down to fit the frame. While the size is not known
// yet the whole frame is kept for it; an image that cannot be shown takes no room.
void fitSinglePreview(AssistantImagePreview *preview)
{
    QSize size = preview->imageSize();
    if (size.isEmpty()) {
        preview->setFixedSize(preview->isDecoding() ? SingleFrame : QSize(1, 1));
        return;
    }
    // Bounding the frame by the image's own size keeps small images from being enlarged: 100 by 60
    // stays as it is, while 440 by 100 is fitted into 220 by 100 and becomes 220 by 50.
    size.scale(SingleFrame.boundedTo(size), Qt::KeepAspectRatio);
    // A very flat image can scale to no height: 2000 by 4 gives 220 by 0, which is raised to 220
    // by 1.
    preview->setFixedSize(size.boundedTo(SingleFrame).expandedTo(QSize(1, 1)));
}
}

AssistantTurnView::AssistantTurnView(const AssistantTurn &turn, bool streaming, QWidget *parent)
    : QWidget(parent)
    , m_turn(turn)
    , m_streaming(streaming)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(17);
    buildQuestion();
    buildReplyRow();
    refreshReply();
    fitCompactTexts();
}

SelectableChatText *AssistantTurnView::makeText(const QString &text, bool markdown, qreal size, const QColor &color,
                                                bool compact, QWidget *parent, int indent)
{
    auto *view = new SelectableChatText(text, markdown, size, color, compact, true, parent);
    if (compact) {
        // A compact text is listed with the width measured for it, rounded up to whole pixels, and
        // with the indent its parent adds. fitCompactTexts needs both; the pointer holds until
        // rebuild replaces the texts.
        const int width = qCeil(SelectableChatText::compactWidth(text, PanelStyle::systemFont(size)));
        m_compactTexts.append({view, width, indent});
    }
    connect(view, &SelectableChatText::addToChatRequested, this, &AssistantTurnView::addToChatRequested);
    watchLinks(view);
    return view;
}

void AssistantTurnView::watchLinks(SelectableChatText *text)
{
    auto *watcher = new AssistantLinkWatcher(text->textView());
    connect(watcher, &AssistantLinkWatcher::linkActivated, this, &AssistantTurnView::linkActivated);
}

void AssistantTurnView::buildQuestion(const QList<ShownImage> &previous)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // Spacing and stretch push the bubble to the right and keep 44 pixels free on its left, the
    // same 44 that fitCompactTexts subtracts.
    row->addSpacing(44);
    row->addStretch(1);
    m_bubble = new AssistantTile(AssistantPalette::Role::QuestionBubble, 16, this);
    m_bubble->setObjectName(QStringLiteral("question-bubble"));
    m_bubble->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto *bubble = new QVBoxLayout(m_bubble);
    bubble->setContentsMargins(14, 11, 14, 11);
    bubble->setSpacing(9);

    const QList<AssistantAttachment> images = m_turn.attachments();
    // Finds the earlier preview of the same attachment, or null for one not shown before. The
    // previews in `previous` must still be alive here, which is why rebuild deletes the old
    // widgets afterwards.
    const auto decoded = [&previous](const AssistantAttachment &image) -> const AssistantImagePreview * {
        for (const ShownImage &shown : previous) {
            if (shown.attachment == image)
                return shown.preview;
        }
        return nullptr;
    };
    m_images.clear();
    if (images.size() == 1) {
        auto *preview = new RoundedPreview(images.first().data, SingleFrame, decoded(images.first()), m_bubble);
        m_images.append({images.first(), preview});
        fitSinglePreview(preview);
        // The headers may not tell the size, or the pixels may not decode after all.
        connect(preview, &AssistantImagePreview::decodeFinished, this, [preview] { fitSinglePreview(preview); });
        bubble->addWidget(preview, 0, Qt::AlignLeft);
    } else if (images.size() > 1) {
        // As many columns of 80 to 104 pixels as fit in 440, 8 apart.
        const int columns = qMin(int(images.size()), (440 + 8) / (80 + 8));
        // There are at most 448 / 88 = 5 columns. Two images get cells of 104, as their share of
        // 216 is capped; seven get 5 columns of (440 - 32) / 5 = 81, with the last two in a second
        // row.
        const int cell = qMin(104, (440 - 8 * (columns - 1)) / columns);
        auto *grid = new QGridLayout;
        grid->setSpacing(8);
        for (int i = 0; i < images.size(); ++i) {
            auto *preview =
                new RoundedPreview(images.at(i).data, QSize(cell, TileHeight), decoded(images.at(i)), m_bubble);
            m_images.append({images.at(i), preview});
            preview->tiled = true;
            preview->setFixedSize(cell, TileHeight);
            grid->addWidget(preview, i / columns, i % columns);
        }
        bubble->addLayout(grid);
    }

    if (m_turn.quotes) {
        for (const AssistantQuote &quote : *m_turn.quotes) {
            auto *block = new QuoteBlock(m_bubble);
            auto *column = new QVBoxLayout(block);
            // The margin leaves room for the 2-pixel bar that QuoteBlock paints, and the same 9
            // goes to makeText as the indent to take off the text's width.
            column->setContentsMargins(9, 0, 0, 0);
            column->setSpacing(4);
            column->addWidget(
                makeText(quote.excerpt, false, 12, AssistantLabelColors::secondary(this), true, block, 9));
            if (quote.note)
                column->addWidget(makeText(*quote.note, false, 12, AssistantLabelColors::label(this), true, block, 9));
            bubble->addWidget(block);
        }
    }

    if (m_turn.context) {
        auto *reference =
            new AssistantReferenceView(*m_turn.context, true, AssistantToneLabel::Tone::Secondary, 11, m_bubble);
        reference->setMaximumWidth(AssistantReferenceView::maxWidth);
        connect(reference, &AssistantReferenceView::addToChatRequested, this, &AssistantTurnView::addToChatRequested);
        bubble->addWidget(reference, 0, Qt::AlignLeft);
    }

    bubble->addWidget(makeText(m_turn.question, false, 14, AssistantLabelColors::label(this), true, m_bubble));
    row->addWidget(m_bubble);
    m_layout->addLayout(row);
}

void AssistantTurnView::buildReplyRow()
{
    m_replyRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_replyRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    m_avatar = new AssistantTile(AssistantPalette::Role::SelectionFill, 8, m_replyRow);
    m_avatar->setObjectName(QStringLiteral("assistant-avatar"));
    m_avatar->setFixedSize(26, 26);
    auto *glyph = new QLabel(m_avatar);
    glyph->setGeometry(6, 6, 14, 14);
    glyph->setPixmap(
        AssistantIcons::tinted(QStringLiteral("sparkles"), AssistantPalette::accent(this), 14, devicePixelRatioF()));
    row->addWidget(m_avatar, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(11);
    m_thought = new AssistantThoughtView(m_replyRow);
    connect(m_thought, &AssistantThoughtView::expansionChanged, this, &AssistantTurnView::thoughtExpansionChanged);
    connect(m_thought, &AssistantThoughtView::addToChatRequested, this, &AssistantTurnView::addToChatRequested);
    connect(m_thought, &AssistantThoughtView::linkActivated, this, &AssistantTurnView::linkActivated);
    column->addWidget(m_thought);
    // The text is left empty here; the constructor and rebuild both run refreshReply afterwards to
    // fill it in.
    m_reply = makeText(QString(), true, 14, AssistantLabelColors::label(this), false, m_replyRow);
    m_reply->setObjectName(QStringLiteral("assistant-reply-text"));
    column->addWidget(m_reply);
    m_sources = new QWidget(m_replyRow);
    m_sources->setObjectName(QStringLiteral("assistant-sources-slot"));
    auto *sources = new QHBoxLayout(m_sources);
    sources->setContentsMargins(0, 0, 0, 0);
    sources->addStretch(1);
    // After a rebuild the old sources view belongs to the old reply row and is deleted with it, so
    // the pointer and the remembered links are reset and refreshSources makes a new one.
    m_sourcesView = nullptr;
    m_shownSources.clear();
    m_shownSuggestions.clear();
    column->addWidget(m_sources);
    column->addStretch(1);
    row->addLayout(column, 1);
    m_layout->addWidget(m_replyRow);
}

void AssistantTurnView::setTurn(const AssistantTurn &turn, bool streaming)
{
    // This has to be compared before m_turn is overwritten. The field-by-field test ignores the
    // reply, so a turn whose answer has just grown counts as the same question.
    const bool sameQuestion = turn.sameContent(m_turn)
        || (turn.question == m_turn.question && turn.quotes == m_turn.quotes && turn.context == m_turn.context
            && turn.attachments() == m_turn.attachments());
    m_turn = turn;
    m_streaming = streaming;
    if (!sameQuestion)
        rebuild();
    else
        refreshReply();
}

void AssistantTurnView::rebuild()
{
    // The texts take their colours when made, so a new palette or another question makes them anew.
    // The old parts go once the new ones are made: images already decoded are shown at once.
    m_compactTexts.clear();
    QList<QWidget *> old;
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        // The question sits in a nested layout, while the reply row is a plain widget. Deleting a
        // layout item does not delete its widget; spacings and stretches give a null widget, which
        // qDeleteAll accepts.
        if (QLayout *inner = item->layout()) {
            while (QLayoutItem *child = inner->takeAt(0)) {
                old.append(child->widget());
                delete child;
            }
        }
        old.append(item->widget());
        delete item;
    }
    // The old list is moved out first, because buildQuestion clears m_images before it looks up
    // the earlier previews.
    buildQuestion(std::exchange(m_images, {}));
    buildReplyRow();
    qDeleteAll(old);
    refreshReply();
    fitCompactTexts();
}

void AssistantTurnView::refreshReply()
{
    const AssistantReply &reply = m_turn.reply;
    // Thinking lasts while the turn streams without any answer text. A new turn thus shows the
    // summary view even with an empty summary, and the first text ends that; from then on it stays
    // only if there is a summary.
    const bool thinking = m_streaming && reply.text.isEmpty();
    m_thought->setVisible(!reply.summary.isEmpty() || thinking);
    m_thought->setSummary(reply.summary, thinking);
    m_reply->setText(reply.text);
    m_reply->setVisible(!reply.text.isEmpty());
    refreshSources();
}

void AssistantTurnView::refreshSources()
{
    const AssistantReply &reply = m_turn.reply;
    const bool hasLinks = !reply.sources.isEmpty() || !reply.searchSuggestions.isEmpty();
    // The same links keep their button, so an open panel stays open while the reply streams on.
    if (m_sourcesView
        && (!hasLinks || reply.sources != m_shownSources || reply.searchSuggestions != m_shownSuggestions)) {
        // Deleted at once and set to null, so that the next step builds a view for the changed
        // links or, without links, leaves the slot empty.
        delete m_sourcesView;
        m_sourcesView = nullptr;
    }
    if (hasLinks && !m_sourcesView) {
        m_sourcesView = new AssistantSourcesView(reply.sources, reply.searchSuggestions, m_sources);
        connect(m_sourcesView, &AssistantSourcesView::linkActivated, this, &AssistantTurnView::linkActivated);
        // Index 0 puts the view before the stretch, which keeps it at the left.
        static_cast<QBoxLayout *>(m_sources->layout())->insertWidget(0, m_sourcesView);
        m_shownSources = reply.sources;
        m_shownSuggestions = reply.searchSuggestions;
    }
    m_sources->setVisible(m_sourcesView && !m_sourcesView->isEmpty());
}

void AssistantTurnView::fitCompactTexts()
{
    // The bubble keeps 44 free at the left and pads its texts 14 on each side.
    const int room = width() - 44 - 28;
    // In a view 600 wide, room is 528: a text measured at 300 keeps 300, one at 700 gets 528, or
    // 519 inside a quote with its indent of 9. A view narrower than 72 makes room negative, and
    // the minimum of 1 then applies.
    for (const CompactText &compact : std::as_const(m_compactTexts))
        compact.text->setMinimumWidth(qMax(1, qMin(compact.width, room - compact.indent)));
}

void AssistantTurnView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitCompactTexts();
}

void AssistantTurnView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette change that comes before buildQuestion has made the bubble finds nothing to
    // rebuild.
    if (event->type() == QEvent::PaletteChange && m_bubble)
        rebuild();
}
