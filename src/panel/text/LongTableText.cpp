/*
 * Shows a long table as read-only plain text, laid over a placeholder object in a larger document.
 * The handler gives the placeholder its size and outline; objectSize counts the same margin that
 * the view sets on its own document, so the two must change together. setTable keeps m_rows equal
 * to the document, one text block per row, and uses it to rewrite just the tail that differs.
 * setTable and applyColors each change their own part of the widget's palette.
 */
#include "panel/text/LongTableText.h"

#include "panel/text/PanelStyle.h"
#include "panel/text/PlainText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

LongTableText::LongTableText(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Otherwise each edit by setTable would be kept in the undo history.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    // Comes after setReadOnly, which sets the flags itself and would drop keyboard selection.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    document()->setDocumentMargin(DocumentMargin);
    applyColors();
}

QMimeData *LongTableText::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(PlainText::handedOn(textCursor().selectedText()));
    return data;
}

void LongTableText::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    applyColors();
}

void LongTableText::applyColors()
{
    // On its owner's background unless the owner's selection holds it.
    QPalette colors = palette();
    QColor base = Qt::transparent;
    if (m_highlighted) {
        base = colors.color(QPalette::Highlight);
        base.setAlphaF(0.35f);
    }
    colors.setColor(QPalette::Base, base);
    setPalette(colors);
    // The viewport is filled only while highlighted; otherwise the owner's background shows
    // through.
    viewport()->setAutoFillBackground(m_highlighted);
    setAutoFillBackground(false);
}

void LongTableText::setTable(const AttributedLongTable &table)
{
    QTextDocument *document = this->document();
    // Formats are stored with the text, so a change of either one means writing every row again.
    // Tab stops are a document option and leave the rows alone.
    const bool restyled = table.body != m_body || table.header != m_header;
    if (restyled) {
        m_body = table.body;
        m_header = table.header;
        setFont(m_body.font());
        document->setDefaultFont(m_body.font());
        QPalette colors = palette();
        colors.setColor(QPalette::Text, m_body.foreground().color());
        setPalette(colors);
    }
    if (table.tabStops != m_tabStops) {
        m_tabStops = table.tabStops;
        QTextOption option = document->defaultTextOption();
        option.setTabArray(m_tabStops);
        option.setWrapMode(QTextOption::NoWrap);
        document->setDefaultTextOption(option);
    }
    // Rows are written from the first that changed (the last one while it streams) on.
    qsizetype from = 0;
    if (!restyled) {
        const qsizetype common = qMin(m_rows.size(), table.rows.size());
        while (from < common && m_rows[from] == table.rows[from])
            ++from;
        if (from == m_rows.size() && from == table.rows.size())
            return;
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (from < m_rows.size()) {
        // Rows A, B, C becoming A, B, CD give from = 2: block 2 starts at 4, so removal starts at
        // 3, the break after B, and the insert below brings its own newline. This needs rows
        // without line breaks, as cellWords leaves them.
        cursor.setPosition(from == 0 ? 0 : document->findBlockByNumber(int(from)).position() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        cursor.movePosition(QTextCursor::End);
    }
    if (from == 0 && !table.rows.isEmpty()) {
        cursor.insertText(table.rows.first(), m_header);
        ++from;
    }
    if (from < table.rows.size())
        cursor.insertText(u'\n' + table.rows.sliced(from).join(u'\n'), m_body);
    cursor.endEditBlock();
    m_rows = table.rows;
}

QSizeF LongTableText::objectSize(const QTextFormat &format, qreal width)
{
    const QFontMetricsF metrics(format.toCharFormat().font());
    const int lines = qMax(1, format.intProperty(LongTableObject::LinesProperty));
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Ten lines of 15.25 with a scroll bar of 14 give 153 + 8 + 14 + 4 = 179.
    const qreal height = std::ceil(lines * metrics.lineSpacing()) + 2 * DocumentMargin + scrollBar + 2 * Outline;
    // A document with no width set reports -1, which becomes 0 here.
    return {qMax<qreal>(0, width), height};
}

LongTableObjectHandler::LongTableObjectHandler(QObject *parent)
    : QObject(parent)
{
}

void LongTableObjectHandler::install(QTextDocument *document)
{
    // The document deletes the handler as its parent, but the registration belongs to the layout
    // it has now.
    document->documentLayout()->registerHandler(LongTableObject::Type, new LongTableObjectHandler(document));
}

QSizeF LongTableObjectHandler::intrinsicSize(QTextDocument *document, int position, const QTextFormat &format)
{
    Q_UNUSED(position);
    return LongTableText::objectSize(format, document->textWidth());
}

void LongTableObjectHandler::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                                        const QTextFormat &format)
{
    Q_UNUSED(document);
    Q_UNUSED(position);
    Q_UNUSED(format);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(PanelStyle::separatorColor(), 1));
    painter->setBrush(Qt::NoBrush);
    // Half a pixel inward, the one-pixel pen stays inside the rectangle.
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter->restore();
}
