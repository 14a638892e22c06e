/*
 * Draws the chip of a quoted passage and the small window with the whole text, and decides when
 * that window opens and closes. Which quote is open is kept in the shared AssistantQuotePreview: a
 * chip writes its id there or clears it, and the change signal makes every connected chip run
 * syncDetails, which creates or drops its own window. Hovering goes through one timer, driven by
 * the enter and leave events of both chip and window, while a click, hiding or removal acts at
 * once.
 */
#include "assistant/compose/AssistantDraftQuoteView.h"

#include "assistant/style/AssistantButtonStyle.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/style/AssistantToneLabel.h"
#include "panel/text/AssistantPalette.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
constexpr int DetailsWidth = 380;
// Longer passages scroll inside this height, shorter ones get a window just as high as their text.
constexpr int DetailsMaxHeight = 300;
}

AssistantDraftQuoteView::AssistantDraftQuoteView(const AssistantQuote &quote, AssistantQuotePreview *preview,
                                                 QWidget *parent)
    : QFrame(parent)
    , m_quote(quote)
    , m_preview(preview)
{
    setMaximumWidth(230);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(tr("Show quote details"));
    // One timer serves both delays, so starting one cancels the other, and m_opening tells which
    // of them has run out.
    m_hoverTimer.setSingleShot(true);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] {
        if (m_opening) {
            if (m_hoveringCard && m_preview)
                m_preview->setPreviewedQuote(m_quote.id);
        } else if (!m_hoveringCard && !m_hoveringDetails) {
            dismissPreview();
        }
    });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    auto *glyph = new QLabel(this);
    glyph->setPixmap(AssistantIcons::tinted(QStringLiteral("quote.opening"), AssistantPalette::accent(this), 12,
                                            devicePixelRatioF()));
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    const int caption = 11;
    // Line breaks in the passage would use up the two lines, so its whitespace is collapsed first.
    auto *excerpt = new AssistantToneLabel(collapsedExcerpt(quote.excerpt), AssistantToneLabel::Tone::Primary, caption,
                                           QFont::Normal, this);
    excerpt->setMaximumLines(2);
    texts->addWidget(excerpt);
    if (quote.note) {
        auto *note =
            new AssistantToneLabel(*quote.note, AssistantToneLabel::Tone::Secondary, caption, QFont::Normal, this);
        note->setMaximumLines(1);
        texts->addWidget(note);
    }
    row->addLayout(texts, 1);
    // The glyph alone, in the plain button style.
    auto *remove = new AssistantButton(this);
    auto *cross = new QLabel(remove);
    cross->setPixmap(AssistantIcons::tinted(QStringLiteral("xmark"), AssistantLabelColors::secondary(this), 10,
                                            devicePixelRatioF()));
    remove->addToFace(cross);
    remove->setToolTip(tr("Remove quote"));
    remove->setAccessibleName(tr("Remove quote"));
    remove->setObjectName(QStringLiteral("remove-quote"));
    // The preview is cleared before the signal, so the shared state does not go on naming a quote
    // that the receiver may drop.
    connect(remove, &QAbstractButton::clicked, this, [this] {
        dismissPreview();
        Q_EMIT removeRequested(m_quote.id);
    });
    row->addWidget(remove, 0, Qt::AlignTop);
    // Mouse events go past the labels to the chip or button beneath. The search covers the whole
    // tree, so the cross inside the remove button is included, but a label added after this loop
    // would not be.
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Without a preview the chip still draws and can be removed, but its details do not open.
    if (m_preview)
        connect(m_preview, &AssistantQuotePreview::previewedQuoteChanged, this, &AssistantDraftQuoteView::syncDetails);
}

AssistantDraftQuoteView::~AssistantDraftQuoteView()
{
    // The window is created without a parent, so the chip has to delete it.
    delete m_details;
}

QString AssistantDraftQuoteView::collapsedExcerpt(const QString &excerpt)
{
    return excerpt.simplified();
}

// Asks the shared state, not m_details, so the two can differ until syncDetails has run.
bool AssistantDraftQuoteView::isPreviewed() const
{
    return m_preview && m_preview->previewedQuote() == m_quote.id;
}

// Clears the shared state only when it names this quote, so one chip going away does not close the
// details of another. A pending opening is cancelled in either case.
void AssistantDraftQuoteView::dismissPreview()
{
    m_hoverTimer.stop();
    if (isPreviewed())
        m_preview->setPreviewedQuote(std::nullopt);
}

void AssistantDraftQuoteView::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    m_hoveringCard = true;
    updateHoverPreview();
}

void AssistantDraftQuoteView::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    m_hoveringCard = false;
    updateHoverPreview();
}

void AssistantDraftQuoteView::mouseReleaseEvent(QMouseEvent *event)
{
    // The widget that was pressed also gets the release when the pointer has moved off it, so
    // letting go outside the chip does not count as a click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // A click needs no delay, and a close still pending must not undo it.
    m_hoverTimer.stop();
    if (m_preview)
        m_preview->setPreviewedQuote(m_quote.id);
}

// A hidden chip must leave neither its window standing nor a timer that would open one later.
void AssistantDraftQuoteView::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    dismissPreview();
}

// Every hover change first cancels the delay that is running. Moving from chip to window relies on
// this: leaving the chip starts the 250 ms close, and entering the window before it ends only
// stops the timer, so the details stay open.
void AssistantDraftQuoteView::updateHoverPreview()
{
    m_hoverTimer.stop();
    if (m_hoveringCard) {
        if (isPreviewed())
            return;
        m_opening = true;
        m_hoverTimer.start(OpenDelayMs);
    } else if (!m_hoveringDetails && isPreviewed()) {
        m_opening = false;
        m_hoverTimer.start(CloseDelayMs);
    }
}

// Runs on every change of the shared state, also when it concerns other quotes, and returns if the
// window already matches it.
void AssistantDraftQuoteView::syncDetails()
{
    if (isPreviewed() == bool(m_details))
        return;
    if (!isPreviewed()) {
        // Reset by hand, because the disconnect below keeps the window's last
        // hoveredChanged(false) from arriving.
        m_hoveringDetails = false;
        m_details->disconnect(this);
        m_details->hide();
        m_details->deleteLater();
        // Cleared now rather than when the deletion runs, so a quick reopening finds no window and
        // makes a new one.
        m_details = nullptr;
        return;
    }
    m_details = new AssistantDraftQuoteDetails(m_quote);
    connect(m_details, &AssistantDraftQuoteDetails::hoveredChanged, this, [this](bool hovered) {
        m_hoveringDetails = hovered;
        updateHoverPreview();
    });
    // Above the chip, its bottom edge on the chip's top edge.
    const QPoint top = mapToGlobal(QPoint(0, 0));
    // The constructor has fixed the size, so the height is right before the window is shown. With
    // the chip's top at 500 and a height of 200, the window starts at 300.
    m_details->move(top.x(), top.y() - m_details->height());
    m_details->show();
}

void AssistantDraftQuoteView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, AssistantPalette::secondarySurface(this));
}

AssistantDraftQuoteDetails::AssistantDraftQuoteDetails(const AssistantQuote &quote, QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("assistant-quote-details"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_Hover);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent until setWidget hands it to the scroll area.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    auto section = [content, column](const QString &heading, const QString &body) {
        auto *box = new QVBoxLayout;
        box->setSpacing(4);
        auto *title = new AssistantToneLabel(heading, AssistantToneLabel::Tone::Secondary, 11, QFont::Medium, content);
        title->setAccessibleDescription(QStringLiteral("header"));
        box->addWidget(title);
        auto *text = new AssistantToneLabel(body, AssistantToneLabel::Tone::Primary, 13, QFont::Normal, content);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(text);
        column->addLayout(box);
    };
    section(tr("Selected text"), quote.excerpt);
    if (quote.note)
        section(tr("Note"), *quote.note);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // setWidget turns this on, so it is turned off only afterwards; otherwise the content would
    // cover the surface colour drawn in paintEvent.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    // The text is measured at the width left beside a scroll bar, the narrower case, so wrapping
    // does not need more height than was counted. A content height of 200 gives a window of 200,
    // one of 450 gives 300 and scrolls.
    const int viewport = DetailsWidth - scroll->verticalScrollBar()->sizeHint().width();
    m_contentHeight = column->totalHeightForWidth(viewport);
    setFixedSize(DetailsWidth, std::min(m_contentHeight, DetailsMaxHeight));
}

void AssistantDraftQuoteDetails::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    Q_EMIT hoveredChanged(true);
}

void AssistantDraftQuoteDetails::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    Q_EMIT hoveredChanged(false);
}

// Hiding counts as leaving, so a listener does not keep believing the pointer is inside.
void AssistantDraftQuoteDetails::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT hoveredChanged(false);
}

void AssistantDraftQuoteDetails::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AssistantPalette::surface(this));
    painter.setPen(AssistantPalette::border(this));
    // A one pixel outline reaches one pixel past the rectangle at the right and bottom, so it is
    // drawn one smaller to stay inside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
