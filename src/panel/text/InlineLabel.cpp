/*
 * Lays out one paragraph of styled text in its own QTextDocument, paints it by hand, and adds
 * selection, copying and links. setRuns() fills the document through the writer and drops the
 * cached sizes and the selection, which belong to the old text. The size methods borrow the
 * document to measure it at other widths and then put its width back, as painting and hit tests
 * rely on the width set on resize. A selection is an anchor and a position in the document; equal
 * values mean there is none.
 */
#include "panel/text/InlineLabel.h"

#include "panel/text/PlainText.h"

#include "panel/text/PanelStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTextCursor>

InlineLabel::InlineLabel(const QString &markdown, const QFont &font, QWidget *parent)
    : InlineLabel(inlineMarkdown(markdown), font, parent)
{
}

InlineLabel::InlineLabel(const InlineText &runs, const QFont &font, QWidget *parent)
    : QWidget(parent)
    , m_writer(&m_document)
    , m_font(font)
{
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    QTextOption option = m_document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document.setDefaultTextOption(option);
    m_document.setDefaultFont(font);
    // A click brings focus, so the copy and select-all keys arrive here, and clicking another such
    // label takes the focus away and ends this selection.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // Free to grow in height: the size hint is at the ideal width, and a row or a table cell
    // narrower than that needs the height of the wrapped text.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setRuns(runs);
}

void InlineLabel::setRuns(const InlineText &runs)
{
    QTextCharFormat base;
    base.setFont(m_font, QTextCharFormat::FontPropertiesAll);
    base.setForeground(PanelStyle::labelColor());
    AttributedBlock block;
    block.paragraph.breakFormat = base;
    for (const InlineRun &run : runs) {
        QTextCharFormat format = InlineMarkdown::runFormat(run, base, false);
        if (!run.link.isEmpty())
            InlineMarkdown::applyLinkFormat(format, run.link);
        block.paragraph.runs.append({run.text, format});
    }
    AttributedContent content;
    content.blocks.append(block);
    m_writer.setContent(content);
    // Painted by hand: screen readers get the words through the name.
    setAccessibleName(text());
    m_heights.clear();
    m_idealWidth = -1;
    m_anchor = m_position = 0;
    updateGeometry();
    update();
}

QString InlineLabel::selectedText() const
{
    QTextCursor cursor(&m_document);
    cursor.setPosition(m_anchor);
    cursor.setPosition(m_position, QTextCursor::KeepAnchor);
    return PlainText::handedOn(cursor.selectedText());
}

void InlineLabel::setSelection(int anchor, int position)
{
    // The count includes the paragraph's closing separator: "hello" has 6 characters and its last
    // cursor position is 5. An empty document has 1, so last is 0 and the bounds stay valid.
    const int last = m_document.characterCount() - 1;
    m_anchor = qBound(0, anchor, last);
    m_position = qBound(0, position, last);
    update();
}

// Keeps the results for the last four widths measured and drops the oldest first, which saves a
// new layout when a width is asked for again.
int InlineLabel::heightForWidth(int width) const
{
    for (const auto &[known, height] : std::as_const(m_heights)) {
        if (known == width)
            return height;
    }
    const QMargins margins = contentsMargins();
    const qreal previous = m_document.textWidth();
    // A width of 200 with margins of 8 on both sides leaves 184 for the text. The floor of 1
    // matters because Qt takes a text width of -1 as no wrapping.
    m_document.setTextWidth(qMax(1, width - margins.left() - margins.right()));
    const int height = qCeil(m_document.size().height()) + margins.top() + margins.bottom();
    m_document.setTextWidth(previous);
    if (m_heights.size() >= 4)
        m_heights.removeFirst();
    m_heights.append({width, height});
    return height;
}

QSize InlineLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Stored without the margins, so a margin change leaves it valid; a negative value means not
    // measured yet.
    if (m_idealWidth < 0) {
        const qreal previous = m_document.textWidth();
        m_document.setTextWidth(-1);
        m_idealWidth = qCeil(m_document.idealWidth());
        m_document.setTextWidth(previous);
    }
    const int ideal = m_idealWidth + margins.left() + margins.right();
    // A text with an ideal width of 900 is capped at 600 and gets the height of its wrapped form;
    // a narrower one keeps its own width.
    const int width = qMin(ideal, 600);
    return {width, heightForWidth(width)};
}

QSize InlineLabel::minimumSizeHint() const
{
    return {contentsMargins().left() + contentsMargins().right() + 1, 0};
}

void InlineLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The cached heights include the margins, so new margins make them wrong.
    if (event->type() == QEvent::ContentsRectChange)
        m_heights.clear();
}

void InlineLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_document.setTextWidth(qMax(1, contentsRect().width()));
}

void InlineLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.translate(contentsRect().topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, PanelStyle::labelColor());
    if (m_anchor != m_position) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(&m_document);
        selection.cursor.setPosition(m_anchor);
        selection.cursor.setPosition(m_position, QTextCursor::KeepAnchor);
        selection.format.setBackground(palette().color(QPalette::Highlight));
        selection.format.setForeground(palette().color(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    m_document.documentLayout()->draw(&painter, context);
}

int InlineLabel::positionAt(const QPointF &point) const
{
    // Painting is shifted by the contents rect, so the point is shifted back here. A fuzzy hit
    // takes the nearest position; a result of -1 becomes 0 below.
    const int position = m_document.documentLayout()->hitTest(point - contentsRect().topLeft(), Qt::FuzzyHit);
    return qMax(0, position);
}

QString InlineLabel::anchorAt(const QPointF &point) const
{
    return m_document.documentLayout()->anchorAt(point - contentsRect().topLeft());
}

void InlineLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_anchor = m_position = positionAt(event->position());
    m_selecting = true;
    update();
}

void InlineLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return QWidget::mouseMoveEvent(event);
    m_position = positionAt(event->position());
    update();
}

void InlineLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return QWidget::mouseReleaseEvent(event);
    m_selecting = false;
    // No range was dragged, so this is a click. A drag that returns to its start counts as one
    // too.
    if (m_anchor == m_position) {
        // Text from the model decides the target: only web links are opened.
        const QUrl link(anchorAt(event->position()));
        if (InlineMarkdown::isWebLink(link))
            QDesktopServices::openUrl(link);
    }
}

void InlineLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTextCursor cursor(&m_document);
    cursor.setPosition(positionAt(event->position()));
    cursor.select(QTextCursor::WordUnderCursor);
    // m_selecting stays false here, so the release that follows goes to the base class and the
    // word stays selected.
    m_anchor = cursor.anchor();
    m_position = cursor.position();
    update();
}

void InlineLabel::keyPressEvent(QKeyEvent *event)
{
    // Without a selection the copy key goes on to the base class and the clipboard keeps what it
    // holds.
    if (event->matches(QKeySequence::Copy) && m_anchor != m_position) {
        QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        setSelection(0, m_document.characterCount() - 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void InlineLabel::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // One selection at a time across the blocks of an explanation.
    if (m_anchor != m_position) {
        m_anchor = m_position = 0;
        update();
    }
}
